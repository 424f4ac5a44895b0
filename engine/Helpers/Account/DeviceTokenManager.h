#pragma once
// The proxy's device token: a per-machine credential issued once for the
// hardware UUID, kept in the keychain with the UUID it belongs to, loaded on a
// thread of its own from construction on and registered on demand. Building
// the manager never waits on the keychain: a shortcut press that reaches it
// on the main thread while the keyring is slow goes on at once.

#include "platform/HttpSession.h"

#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class DeviceTokenManager {
public:
    using Completion = std::function<void(const std::optional<QString>& token)>;

    static constexpr const char* kKeychainKey = "orvane_device_token";
    static constexpr const char* kKeychainDeviceIdKey = "orvane_device_token_device_id";
    static constexpr std::chrono::milliseconds kKeychainWait{2000};
    static constexpr double kRegistrationTimeout = 10.0;
    static constexpr qsizetype kMaxTokenLength = 512;
    static constexpr qint64 kMaxReplyBytes = 64 * 1024; // a small JSON object

    struct Options {
        QString proxyBase;
        QString appToken;
        QString tokenPrefix;
        std::function<QString()> hardwareUUID;
        std::shared_ptr<HttpSession> session;
        std::chrono::milliseconds keychainWait = kKeychainWait;
        double registrationTimeout = kRegistrationTimeout;
    };

    // Built on first use from the build's settings, at once.
    static DeviceTokenManager& shared();
    explicit DeviceTokenManager(Options options);
    ~DeviceTokenManager();
    DeviceTokenManager(const DeviceTokenManager&) = delete;
    DeviceTokenManager& operator=(const DeviceTokenManager&) = delete;

    // The token in use; no keychain access, no request, no wait. None while
    // the stored token is still being read.
    std::optional<QString> token() const;
    // Held token: completion at once with it. Registration in flight: at once with
    // nothing. Stored token still being read: later, once it is (with it, or
    // else after a registration). Otherwise registers; the completion runs
    // later on the session's thread.
    void registerIfNeeded(Completion completion);
    // Waits until the stored token's read has ended (at most about the
    // keychain wait). Never on the main thread.
    void waitUntilLoaded() const;

    // The prefix, then visible ASCII without blanks, at most kMaxTokenLength in all.
    static bool isUsableToken(const QString& token, const QString& prefix);

    struct State;

private:
    // The stored token when it is sound and this device's (else none; a bad one is deleted).
    static std::optional<QString> readStored(const Options& options);
    static void loadFromKeychain(const Options& options, const std::shared_ptr<State>& state);
    static void startRegistration(const Options& options, const std::shared_ptr<State>& state, Completion completion);

    Options m_options;
    std::shared_ptr<State> m_state;
};
