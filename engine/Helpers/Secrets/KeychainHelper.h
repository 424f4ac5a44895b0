#pragma once
// Short secrets of the engine as keychain items under one service name.
// The store behind it is swappable: the desktop's secret service in the
// running engine, an in-memory fake in tests. There is no plain-text fallback.
// Only a call the user asked for may bring up a keyring prompt: what the
// engine writes on its own goes through saveWhenOpen.

#include "Helpers/Secrets/KeychainError.h"

#include <QString>
#include <memory>
#include <optional>

class KeychainBackend {
public:
    virtual ~KeychainBackend() = default;
    virtual KeychainError save(const QString& service, const QString& account, const QString& value,
                               KeychainPrompt prompt) = 0;
    virtual KeychainRead load(const QString& service, const QString& account, KeychainPrompt prompt) = 0;
    // None when no such item remains (also when there was none).
    virtual KeychainError remove(const QString& service, const QString& account, KeychainPrompt prompt) = 0;
};

class KeychainHelper {
public:
    static constexpr const char* kService = "com.kestrelworks.orvane";

    // For the user's own actions: the keyring may ask the user.
    // True when the item was stored.
    static bool save(const QString& key, const QString& value);
    // The stored value, or nothing.
    static std::optional<QString> load(const QString& key);
    // True when no such item remains (also when there was none).
    static bool remove(const QString& key);

    // The same, with the cause of a failure.
    static KeychainError store(const QString& key, const QString& value, KeychainPrompt prompt);
    // A value that waits in memory for the keyring (saveWhenOpen) is read from there.
    static KeychainRead read(const QString& key, KeychainPrompt prompt);
    static KeychainError erase(const QString& key, KeychainPrompt prompt);

    // Stores without any prompt when the keyring is open. Otherwise the value
    // is held in memory (and read from there) and stored after the next store
    // that succeeds, such as the user's own save of a key in Settings. Once one
    // found the keyring not open, later ones are held without asking it again
    // (and give the same error) until a store succeeds.
    static KeychainError saveWhenOpen(const QString& key, const QString& value);
    // The value of `key` that still waits in memory for the keyring, if any.
    static std::optional<QString> waitingValue(const QString& key);

    // Installs the store; nullptr restores the default. Values waiting for the keyring are dropped.
    static void setBackend(std::shared_ptr<KeychainBackend> backend);
    static std::shared_ptr<KeychainBackend> backend();
};

// Refuses to keep anything; used where no secret service is available.
class UnavailableKeychain : public KeychainBackend {
public:
    KeychainError save(const QString&, const QString&, const QString&, KeychainPrompt) override
    {
        return KeychainError::noService;
    }
    KeychainRead load(const QString&, const QString&, KeychainPrompt) override { return {std::nullopt, KeychainError::noService}; }
    KeychainError remove(const QString&, const QString&, KeychainPrompt) override { return KeychainError::noService; }
};
