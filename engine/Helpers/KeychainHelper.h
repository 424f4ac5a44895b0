#pragma once
// Short secrets of the engine as keychain items under one service name.
// The store behind it is swappable: the desktop's secret service in the
// running engine, an in-memory fake in tests. There is no plain-text fallback.

#include <QString>
#include <memory>
#include <optional>

class KeychainBackend {
public:
    virtual ~KeychainBackend() = default;
    virtual bool save(const QString& service, const QString& account, const QString& value) = 0;
    virtual std::optional<QString> load(const QString& service, const QString& account) = 0;
    // True when no such item remains (also when there was none).
    virtual bool remove(const QString& service, const QString& account) = 0;
};

class KeychainHelper {
public:
    static constexpr const char* kService = "com.kestrelworks.orvane";

    // True when the item was stored.
    static bool save(const QString& key, const QString& value);
    // The stored value, or nothing.
    static std::optional<QString> load(const QString& key);
    // True when no such item remains (also when there was none).
    static bool remove(const QString& key);

    // Installs the store; nullptr restores the default.
    static void setBackend(std::shared_ptr<KeychainBackend> backend);
    static std::shared_ptr<KeychainBackend> backend();
};

// Refuses to keep anything; used where no secret service is available.
class UnavailableKeychain : public KeychainBackend {
public:
    bool save(const QString&, const QString&, const QString&) override { return false; }
    std::optional<QString> load(const QString&, const QString&) override { return std::nullopt; }
    bool remove(const QString&, const QString&) override { return false; }
};
