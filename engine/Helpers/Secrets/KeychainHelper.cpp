#include "Helpers/Secrets/KeychainHelper.h"

#include "Helpers/Base/DebugLog.h"
#include "Helpers/Secrets/SecretServiceKeychain.h"

#include <QMap>

#include <mutex>

namespace {
std::mutex g_mutex;
std::shared_ptr<KeychainBackend> g_backend;
// Values the engine wrote on its own while the keyring was not open.
QMap<QString, QString> g_waiting;
// Why the engine's own last write found the keyring not open; none once a
// store went through. While set, the engine's own writes wait in memory
// without asking again: each ask of a keyring that is not there, or would
// have to ask the user, costs a round trip or the service's whole wait.
KeychainError g_notOpen = KeychainError::none;
// One of the engine's own writes at a time: one made while another is under
// way learns that one's answer instead of asking beside it.
std::mutex g_ownWrite;

QString service() { return QString::fromLatin1(KeychainHelper::kService); }

// Stores what waits for the keyring, now that a store went through. Never asks the user.
void storeWaiting(const std::shared_ptr<KeychainBackend>& store)
{
    QMap<QString, QString> waiting;
    {
        std::lock_guard lock(g_mutex);
        waiting.swap(g_waiting);
    }
    for (auto it = waiting.cbegin(); it != waiting.cend(); ++it) {
        const KeychainError error = store->save(service(), it.key(), it.value(), KeychainPrompt::never);
        if (error == KeychainError::none) {
            debugLog(QStringLiteral("Keyring: stored %1, kept in memory until the keyring was open").arg(it.key()));
            continue;
        }
        std::lock_guard lock(g_mutex);
        if (!g_waiting.contains(it.key())) // else a newer value waits
            g_waiting.insert(it.key(), it.value());
    }
}

void forget(const QString& key)
{
    std::lock_guard lock(g_mutex);
    g_waiting.remove(key);
}
} // namespace

std::shared_ptr<KeychainBackend> KeychainHelper::backend()
{
    std::lock_guard lock(g_mutex);
    if (!g_backend)
        g_backend = std::make_shared<SecretServiceKeychain>();
    return g_backend;
}

void KeychainHelper::setBackend(std::shared_ptr<KeychainBackend> backend)
{
    std::lock_guard lock(g_mutex);
    g_backend = std::move(backend);
    g_waiting.clear();
    g_notOpen = KeychainError::none;
}

KeychainError KeychainHelper::store(const QString& key, const QString& value, KeychainPrompt prompt)
{
    const std::shared_ptr<KeychainBackend> store = backend();
    const KeychainError error = store->save(service(), key, value, prompt);
    if (error != KeychainError::none) {
        debugLog(QStringLiteral("Keyring: save failed for %1").arg(key));
        return error;
    }
    forget(key);
    {
        std::lock_guard lock(g_mutex);
        g_notOpen = KeychainError::none;
    }
    storeWaiting(store);
    return error;
}

KeychainRead KeychainHelper::read(const QString& key, KeychainPrompt prompt)
{
    if (std::optional<QString> held = waitingValue(key))
        return {held, KeychainError::none};
    return backend()->load(service(), key, prompt);
}

KeychainError KeychainHelper::erase(const QString& key, KeychainPrompt prompt)
{
    forget(key);
    const KeychainError error = backend()->remove(service(), key, prompt);
    if (error != KeychainError::none)
        debugLog(QStringLiteral("Keyring: delete failed for %1").arg(key));
    return error;
}

KeychainError KeychainHelper::saveWhenOpen(const QString& key, const QString& value)
{
    std::lock_guard ownWrite(g_ownWrite);
    KeychainError known = KeychainError::none;
    {
        std::lock_guard lock(g_mutex);
        known = g_notOpen;
        if (known != KeychainError::none)
            g_waiting.insert(key, value);
    }
    if (known != KeychainError::none) {
        debugLog(QStringLiteral("Keyring: %1 is kept in memory until the keyring is open (not asked again)").arg(key));
        return known;
    }
    const KeychainError error = store(key, value, KeychainPrompt::never);
    if (error == KeychainError::none || !keychainNotOpen(error))
        return error;
    {
        std::lock_guard lock(g_mutex);
        g_waiting.insert(key, value);
        g_notOpen = error;
    }
    debugLog(QStringLiteral("Keyring: %1 is kept in memory until the keyring is open").arg(key));
    return error;
}

std::optional<QString> KeychainHelper::waitingValue(const QString& key)
{
    std::lock_guard lock(g_mutex);
    if (const auto it = g_waiting.constFind(key); it != g_waiting.cend())
        return *it;
    return std::nullopt;
}

bool KeychainHelper::save(const QString& key, const QString& value)
{
    return store(key, value, KeychainPrompt::allowed) == KeychainError::none;
}

std::optional<QString> KeychainHelper::load(const QString& key)
{
    return read(key, KeychainPrompt::allowed).value;
}

bool KeychainHelper::remove(const QString& key)
{
    return erase(key, KeychainPrompt::allowed) == KeychainError::none;
}
