#pragma once
// The engine's keychain: items of the desktop's Secret Service. Failures are
// logged (never the values) and come back typed. A call that may prompt waits,
// off the main thread, for the user to answer the prompt (unlock, or a password
// for a new keyring) as long as a person needs; on it, briefly. A call that may
// not prompt fails at once where the keyring would have to ask.

#include "Helpers/Secrets/KeychainHelper.h"

#include "platform/SecretStore.h"

class SecretServiceKeychain : public KeychainBackend {
public:
    KeychainError save(const QString& service, const QString& account, const QString& value,
                       KeychainPrompt prompt) override;
    KeychainRead load(const QString& service, const QString& account, KeychainPrompt prompt) override;
    KeychainError remove(const QString& service, const QString& account, KeychainPrompt prompt) override;

    static constexpr std::chrono::milliseconds kUserPromptWait{120000};
    // Why a call that failed failed.
    static KeychainError errorOf(SecretStore::Failure failure);
};
