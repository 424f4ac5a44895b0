#pragma once
// The proxy's device token: a per-machine credential issued once for the
// hardware UUID, kept in the keychain with the UUID it belongs to, loaded at
// construction and registered on demand.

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

    // Built on first use from the build's settings; may block up to 2 s on the keychain.
    static DeviceTokenManager& shared();
    explicit DeviceTokenManager(Options options);
    ~DeviceTokenManager();
    DeviceTokenManager(const DeviceTokenManager&) = delete;
    DeviceTokenManager& operator=(const DeviceTokenManager&) = delete;

    // The token in use; no keychain access, no request.
    std::optional<QString> token() const;
    // Held token: completion at once with it. Registration in flight: at once with
    // nothing. Otherwise registers; the completion runs later on the session's thread.
    void registerIfNeeded(Completion completion);

    // The prefix, then visible ASCII without blanks, at most kMaxTokenLength in all.
    static bool isUsableToken(const QString& token, const QString& prefix);

    struct State;

private:
    void loadFromKeychain();

    Options m_options;
    std::shared_ptr<State> m_state;
};
