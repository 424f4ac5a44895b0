// SecretStore as the programs see it: each call goes to the keyring module
// (SecretStoreModule.h), mapped by the first call that has a Secret Service
// to ask. On a session bus where none runs and none can be started (a plain
// session, a desktop without a keyring) a call fails as libsecret's would,
// saying so, and the module is never mapped.

#include "platform/SecretStore.h"
#include "platform/OnDemandModule.h"
#include "platform/dbus/SecretStoreModule.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QStringList>

namespace SecretStore {

namespace {

const QString kServiceName = QStringLiteral("org.freedesktop.secrets");
const QString kNoService = QStringLiteral("no Secret Service on the session bus");

OnDemandModule<SecretStoreModule::Entry>& module()
{
    // Kept for the process's life: a call may still be under way at exit.
    static auto* keyring = new OnDemandModule<SecretStoreModule::Entry>(
        {SecretStoreModule::kFileName, SecretStoreModule::kEntrySymbol, SecretStoreModule::kInterfaceVersion,
         "The keyring module"});
    return *keyring;
}

// The bus daemon's answer to `method` (with `arguments`), when it is one value
// of D-Bus type `signature` (read as `T`).
template<typename T>
std::optional<T> askBus(const QString& method, const QVariantList& arguments, const char* signature,
                        std::chrono::milliseconds wait)
{
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                       QStringLiteral("/org/freedesktop/DBus"),
                                                       QStringLiteral("org.freedesktop.DBus"), method);
    call.setArguments(arguments);
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, int(wait.count()));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.signature() != QLatin1String(signature)
        || reply.arguments().size() != 1 || reply.arguments().constFirst().metaType() != QMetaType::fromType<T>())
        return std::nullopt;
    return reply.arguments().constFirst().value<T>();
}

// True only when the session bus says plainly that no Secret Service runs on
// it and none can be started; whatever else it says, libsecret is asked.
bool plainlyNoService(Waits waits)
{
    // Without an application object Qt's bus is not set up (the forget-keys command).
    if (!QCoreApplication::instance() || !QDBusConnection::sessionBus().isConnected())
        return false;
    const std::optional<bool> owned = askBus<bool>(QStringLiteral("NameHasOwner"), {kServiceName}, "b", waits.answer);
    if (!owned || *owned)
        return false;
    const std::optional<QStringList> startable =
        askBus<QStringList>(QStringLiteral("ListActivatableNames"), {}, "as", waits.answer);
    return startable && !startable->contains(kServiceName);
}

// The module's entry, or why there is none (`failure`, `error` set).
const SecretStoreModule::Entry* keyring(Waits waits, Failure& failure, QString& error)
{
    if (plainlyNoService(waits)) {
        failure = Failure::noService;
        error = kNoService;
        return nullptr;
    }
    const SecretStoreModule::Entry* entry = module().entry();
    if (!entry) {
        failure = Failure::other;
        error = module().error();
    }
    return entry;
}

} // namespace

Outcome store(const QString& service, const QString& account, const QByteArray& value, Waits waits)
{
    Outcome outcome;
    if (const SecretStoreModule::Entry* entry = keyring(waits, outcome.failure, outcome.error))
        return entry->store(service, account, value, waits);
    return outcome;
}

Lookup lookup(const QString& service, const QString& account, Waits waits)
{
    Lookup found;
    if (const SecretStoreModule::Entry* entry = keyring(waits, found.failure, found.error))
        return entry->lookup(service, account, waits);
    return found;
}

Outcome clear(const QString& service, const QString& account, Waits waits)
{
    Outcome outcome;
    if (const SecretStoreModule::Entry* entry = keyring(waits, outcome.failure, outcome.error))
        return entry->clear(service, account, waits);
    return outcome;
}

} // namespace SecretStore
