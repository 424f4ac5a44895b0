#include "Helpers/KeychainHelper.h"

#include "Helpers/DebugLog.h"
#include "Helpers/SecretServiceKeychain.h"

#include <mutex>

namespace {
std::mutex g_mutex;
std::shared_ptr<KeychainBackend> g_backend;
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
}

bool KeychainHelper::save(const QString& key, const QString& value)
{
    const bool ok = backend()->save(QString::fromLatin1(kService), key, value);
    if (!ok)
        debugLog(QStringLiteral("Keyring: save failed for %1").arg(key));
    return ok;
}

std::optional<QString> KeychainHelper::load(const QString& key)
{
    return backend()->load(QString::fromLatin1(kService), key);
}

bool KeychainHelper::remove(const QString& key)
{
    const bool ok = backend()->remove(QString::fromLatin1(kService), key);
    if (!ok)
        debugLog(QStringLiteral("Keyring: delete failed for %1").arg(key));
    return ok;
}
