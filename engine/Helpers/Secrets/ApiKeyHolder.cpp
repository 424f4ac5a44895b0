#include "Helpers/Secrets/ApiKeyHolder.h"

#include "Helpers/Base/DebugLog.h"
#include "Helpers/Secrets/KeychainHelper.h"
#include "Helpers/Secrets/SecretText.h"
#include "platform/Dispatch.h"

namespace {
// One worker for every keychain call about the key, in the order they were made.
SerialQueue& keychainQueue()
{
    // Never destroyed: a call may still wait on a silent service at exit.
    static SerialQueue* queue = new SerialQueue(QStringLiteral("com.kestrelworks.orvane.keychain"));
    return *queue;
}
} // namespace

ApiKeyHolder::ApiKeyHolder(Defaults& defaults, QString legacyKey)
    : m_defaults(defaults)
    , m_legacyKey(std::move(legacyKey))
    , m_status(std::make_unique<ApiKeyKeyringStatus>())
{
}

std::shared_future<void> ApiKeyHolder::load()
{
    std::lock_guard lock(m_mutex);
    if (m_loading.valid() && m_loading.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        return m_loading;
    auto done = std::make_shared<std::promise<void>>();
    m_loading = done->get_future().share();
    const quint64 generation = m_generation;
    keychainQueue().async([self = shared_from_this(), done, generation] {
        // The engine's own read: nothing it does by itself brings up a prompt.
        self->read(generation, KeychainPrompt::never, nullptr);
        done->set_value();
    });
    return m_loading;
}

void ApiKeyHolder::unlock(Stored done)
{
    quint64 generation = 0;
    {
        std::lock_guard lock(m_mutex);
        generation = m_generation;
    }
    keychainQueue().async([self = shared_from_this(), generation, done = std::move(done)] {
        KeychainError error = KeychainError::none;
        self->read(generation, KeychainPrompt::allowed, &error);
        if (done)
            Dispatch::runOnMain([done, error] { done(error); });
    });
}

void ApiKeyHolder::read(quint64 generation, KeychainPrompt prompt, KeychainError* error)
{
    const QString account = QString::fromLatin1(kAccount);
    const KeychainRead stored = KeychainHelper::read(account, prompt);
    if (error)
        *error = stored.error;
    bool current = false;
    {
        std::lock_guard lock(m_mutex);
        current = m_generation == generation; // else Settings stored a key meanwhile: it stands
        if (current && stored.value)
            m_held = *stored.value;
    }
    if (stored.value)
        SecretText::remember(*stored.value);
    if (current)
        setLocked(!stored.value
                  && (stored.error == KeychainError::locked || stored.error == KeychainError::wouldPrompt
                      || stored.error == KeychainError::dismissed));
    if (stored.value || stored.error != KeychainError::none)
        return; // a keyring that cannot be read now may hold a key: nothing is moved into it
    const QString legacy = m_defaults.string(m_legacyKey);
    if (legacy.isEmpty())
        return;
    // Only into a keyring that is open: the settings file keeps it (and it is used from there) otherwise.
    if (KeychainHelper::store(account, legacy, KeychainPrompt::never) == KeychainError::none) {
        m_defaults.remove(m_legacyKey);
        m_defaults.synchronize();
        {
            std::lock_guard lock(m_mutex);
            if (m_generation == generation)
                m_held = legacy;
        }
        SecretText::remember(legacy);
        debugLog(QStringLiteral("AppSettings: Moved the API key from the settings file to the keyring"));
    } else {
        debugLog(QStringLiteral("AppSettings: Could not move the API key to the keyring, keeping it in the settings file"));
    }
}

QString ApiKeyHolder::value() const
{
    {
        std::lock_guard lock(m_mutex);
        if (m_held)
            return *m_held;
    }
    return m_defaults.string(m_legacyKey);
}

bool ApiKeyHolder::keyringLocked() const
{
    std::lock_guard lock(m_mutex);
    return m_locked;
}

void ApiKeyHolder::setLocked(bool locked)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_locked == locked)
            return;
        m_locked = locked;
    }
    debugLog(locked ? QStringLiteral("Keyring: locked; the API key is not read until it is unlocked")
                    : QStringLiteral("Keyring: open"));
    emit m_status->lockedChanged();
}

KeychainError ApiKeyHolder::write(const QString& value)
{
    // The user's own Save: the keyring may ask them to unlock or make it.
    const QString account = QString::fromLatin1(kAccount);
    const KeychainError error = value.isEmpty() ? KeychainHelper::erase(account, KeychainPrompt::allowed)
                                                : KeychainHelper::store(account, value, KeychainPrompt::allowed);
    if (error != KeychainError::none)
        return error; // the key held before stays in use
    // Writes run in order on one worker: the last that went through is the key.
    {
        std::lock_guard lock(m_mutex);
        m_held = value;
    }
    setLocked(false);
    return error;
}

quint64 ApiKeyHolder::nextGeneration()
{
    std::lock_guard lock(m_mutex);
    return ++m_generation;
}

void ApiKeyHolder::store(const QString& value, Stored done)
{
    SecretText::remember(value);
    nextGeneration();
    keychainQueue().async([self = shared_from_this(), value, done = std::move(done)] {
        const KeychainError error = self->write(value);
        if (done)
            Dispatch::runOnMain([done, error] { done(error); });
    });
}

bool ApiKeyHolder::storeAndWait(const QString& value)
{
    SecretText::remember(value);
    nextGeneration();
    KeychainError error = KeychainError::other;
    keychainQueue().sync([&] { error = write(value); });
    return error == KeychainError::none;
}
