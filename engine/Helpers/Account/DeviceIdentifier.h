#pragma once
// The two identifiers the engine sends to the proxy: a stable hardware UUID
// (derived from the machine id, which itself never leaves the machine) and a
// random analytics identifier kept in the keychain. Each is computed once.

#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>

class Defaults;

class DeviceIdentifier {
public:
    static constexpr const char* kAnalyticsKey = "orvane_analytics_device_id";
    static constexpr const char* kFallbackDefaultsKey = "orvane_device_id";
    static constexpr std::chrono::milliseconds kKeychainWait{2000};

    struct Options {
        QStringList machineIdPaths = {QStringLiteral("/etc/machine-id"), QStringLiteral("/var/lib/dbus/machine-id")};
        std::chrono::milliseconds keychainWait = kKeychainWait;
        std::function<Defaults&()> defaults; // the engine's defaults when empty
    };

    static DeviceIdentifier& shared();
    DeviceIdentifier();
    explicit DeviceIdentifier(Options options);

    QString hardwareUUID();
    QString analyticsId();

    // HMAC-SHA256 of the machine id with the app's key, as an upper-case UUID.
    static QString uuidFromMachineId(const QByteArray& machineId);
    static QString newUuidString();

private:
    Options m_options;
    std::once_flag m_hardwareOnce;
    std::once_flag m_analyticsOnce;
    QString m_hardwareUUID;
    QString m_analyticsId;
};
