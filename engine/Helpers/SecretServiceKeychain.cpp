#include "Helpers/SecretServiceKeychain.h"

#include "Helpers/DebugLog.h"
#include "platform/SecretStore.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QStringDecoder>

namespace {
// Without a Secret Service on the bus (running or startable) every libsecret
// call would wait for D-Bus's 25 s activation time-out: fail at once instead.
bool serviceReachable(QString* why)
{
    const QString name = QStringLiteral("org.freedesktop.secrets");
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface()) {
        *why = QStringLiteral("no session bus");
        return false;
    }
    const QDBusReply<bool> running = bus.interface()->isServiceRegistered(name);
    if (running.isValid() && running.value())
        return true;
    const QDBusReply<QStringList> startable = bus.interface()->activatableServiceNames();
    if (startable.isValid() && startable.value().contains(name))
        return true;
    *why = QStringLiteral("no Secret Service on the session bus");
    return false;
}
} // namespace

bool SecretServiceKeychain::save(const QString& service, const QString& account, const QString& value)
{
    QString why;
    if (!serviceReachable(&why)) {
        debugLog(QStringLiteral("Keychain: could not store %1: %2").arg(account, why));
        return false;
    }
    const SecretStore::Outcome outcome = SecretStore::store(service, account, value.toUtf8());
    if (!outcome.ok)
        debugLog(QStringLiteral("Keychain: could not store %1: %2").arg(account, outcome.error));
    return outcome.ok;
}

std::optional<QString> SecretServiceKeychain::load(const QString& service, const QString& account)
{
    QString why;
    if (!serviceReachable(&why)) {
        debugLog(QStringLiteral("Keychain: could not read %1: %2").arg(account, why));
        return std::nullopt;
    }
    const SecretStore::Lookup found = SecretStore::lookup(service, account);
    if (!found.error.isEmpty())
        debugLog(QStringLiteral("Keychain: could not read %1: %2").arg(account, found.error));
    if (!found.value)
        return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(*found.value);
    if (decoder.hasError()) {
        debugLog(QStringLiteral("Keychain: item %1 is not UTF-8 text; ignored").arg(account));
        return std::nullopt;
    }
    return text;
}

bool SecretServiceKeychain::remove(const QString& service, const QString& account)
{
    QString why;
    if (!serviceReachable(&why)) {
        debugLog(QStringLiteral("Keychain: could not delete %1: %2").arg(account, why));
        return false;
    }
    const SecretStore::Outcome outcome = SecretStore::clear(service, account);
    if (!outcome.ok)
        debugLog(QStringLiteral("Keychain: could not delete %1: %2").arg(account, outcome.error));
    return outcome.ok;
}
