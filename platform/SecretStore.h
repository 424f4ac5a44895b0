#pragma once
// The desktop's Secret Service (GNOME Keyring, KWallet, ...) over the session
// bus: generic items keyed by service and account. Synchronous and safe from
// any thread; a call may block while the service asks the user to unlock, for
// at most kPromptWait. Errors come back as text for the caller to log; nothing
// is ever kept anywhere else. Secrets cross the bus encrypted.

#include <QByteArray>
#include <QString>

#include <chrono>
#include <optional>

namespace SecretStore {

// How long a call waits for the user to answer the service's unlock prompt.
// The prompt stays up after that: answered later, it unlocks for later calls.
inline constexpr std::chrono::milliseconds kPromptWait{2000};

struct Outcome {
    bool ok = false;
    QString error; // set when the service could not be asked or refused
};

struct Lookup {
    std::optional<QByteArray> value; // none: no such item, or an error
    QString error;
};

// Replaces any item with this service and account.
Outcome store(const QString& service, const QString& account, const QByteArray& value,
              std::chrono::milliseconds promptWait = kPromptWait);
Lookup lookup(const QString& service, const QString& account, std::chrono::milliseconds promptWait = kPromptWait);
Outcome clear(const QString& service, const QString& account, std::chrono::milliseconds promptWait = kPromptWait);

// Opens the bus connection and the service's session and pays the
// first-call costs, so that a later first real call is quick. Reads nothing and
// changes nothing; without a Secret Service on the bus it does nothing (never
// waits for a bus activation time-out).
void warmUp();

} // namespace SecretStore
