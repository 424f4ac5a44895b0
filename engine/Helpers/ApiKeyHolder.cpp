#include "Helpers/ApiKeyHolder.h"

#include "Helpers/DebugLog.h"
#include "Helpers/KeychainHelper.h"
#include "Helpers/SecretText.h"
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
        self->read(generation);
        done->set_value();
    });
    return m_loading;
}

void ApiKeyHolder::read(quint64 generation)
{
    const std::optional<QString> stored = KeychainHelper::load(QString::fromLatin1(kAccount));
    const auto hold = [&](const QString& value) {
        std::lock_guard lock(m_mutex);
        if (m_generation == generation) // else Settings set a key meanwhile: it stands
            m_held = value;
        SecretText::remember(value);
    };
    if (stored) {
        hold(*stored);
        return;
    }
    const QString legacy = m_defaults.string(m_legacyKey);
    if (legacy.isEmpty())
        return;
    if (KeychainHelper::save(QString::fromLatin1(kAccount), legacy)) {
        m_defaults.remove(m_legacyKey);
        m_defaults.synchronize();
        hold(legacy);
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

KeychainError ApiKeyHolder::write(const QString& value)
{
    // The user's own Save: the keyring may ask them to unlock or make it.
    const QString account = QString::fromLatin1(kAccount);
    return value.isEmpty() ? KeychainHelper::erase(account, KeychainPrompt::allowed)
                           : KeychainHelper::store(account, value, KeychainPrompt::allowed);
}

void ApiKeyHolder::keep(const QString& value)
{
    SecretText::remember(value);
    std::lock_guard lock(m_mutex);
    ++m_generation;
    m_held = value;
}

void ApiKeyHolder::store(const QString& value, Stored done)
{
    keep(value);
    keychainQueue().async([self = shared_from_this(), value, done = std::move(done)] {
        const KeychainError error = self->write(value);
        if (done)
            Dispatch::runOnMain([done, error] { done(error); });
    });
}

bool ApiKeyHolder::storeAndWait(const QString& value)
{
    keep(value);
    KeychainError error = KeychainError::other;
    keychainQueue().sync([&] { error = write(value); });
    return error == KeychainError::none;
}
