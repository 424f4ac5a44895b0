#pragma once
// The engine's keychain: items of the desktop's Secret Service. Failures are
// logged (never the values) and look like a failed save or a missing item.
// Off the main thread a call waits for the user to answer a prompt (unlock, or
// a password for a new keyring) as long as a person needs; on it, briefly.

#include "Helpers/KeychainHelper.h"

#include "platform/SecretStore.h"

class SecretServiceKeychain : public KeychainBackend {
public:
    bool save(const QString& service, const QString& account, const QString& value) override;
    std::optional<QString> load(const QString& service, const QString& account) override;
    bool remove(const QString& service, const QString& account) override;

    static constexpr std::chrono::milliseconds kUserPromptWait{120000};
};
