#pragma once
// The desktop's Secret Service (GNOME Keyring, KWallet, ...) through libsecret:
// generic items keyed by service and account. Synchronous and safe from any
// thread; a call may block while the service asks the user. Errors come back
// as text for the caller to log; nothing is ever kept anywhere else.

#include <QByteArray>
#include <QString>
#include <optional>

namespace SecretStore {

struct Outcome {
    bool ok = false;
    QString error; // set when the service could not be asked or refused
};

struct Lookup {
    std::optional<QByteArray> value; // none: no such item, or an error
    QString error;
};

// Replaces any item with this service and account.
Outcome store(const QString& service, const QString& account, const QByteArray& value);
Lookup lookup(const QString& service, const QString& account);
Outcome clear(const QString& service, const QString& account);

// Opens the bus connection and the service's session and pays the library's
// first-call costs, so that a later first real call is quick. Reads nothing and
// changes nothing; without a Secret Service on the bus it does nothing (never
// waits for a bus activation time-out).
void warmUp();

} // namespace SecretStore
