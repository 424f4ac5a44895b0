#include "Helpers/Account/DeviceIdentifier.h"

#include "Helpers/Base/DebugLog.h"
#include "Helpers/Secrets/BoundedKeychainRead.h"
#include "Helpers/Secrets/KeychainHelper.h"
#include "Helpers/Settings/AppSettings.h"
#include "platform/HttpHeaderValue.h"

#include <QFile>
#include <QMessageAuthenticationCode>
#include <QUuid>

namespace {
// Fixed per product, so the identifier is stable but unlinkable to the raw machine id.
constexpr char kHardwareKey[] = "com.kestrelworks.orvane/hardware-uuid/v1";
constexpr qint64 kMaxMachineIdBytes = 4096;

// Both identifiers become the "X-Device-ID" header: one word of visible text.
bool isUsableIdentifier(const QString& id)
{
    return HttpHeaderValue::isSingleWord(id, 128);
}
} // namespace

DeviceIdentifier& DeviceIdentifier::shared()
{
    static DeviceIdentifier instance;
    return instance;
}

DeviceIdentifier::DeviceIdentifier()
    : DeviceIdentifier(Options{})
{
}

DeviceIdentifier::DeviceIdentifier(Options options)
    : m_options(std::move(options))
{
    if (!m_options.defaults)
        m_options.defaults = []() -> Defaults& { return AppSettings::shared().defaults(); };
}

QString DeviceIdentifier::newUuidString()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

QString DeviceIdentifier::uuidFromMachineId(const QByteArray& machineId)
{
    const QByteArray mac = QMessageAuthenticationCode::hash(machineId, QByteArray(kHardwareKey), QCryptographicHash::Sha256);
    const QByteArray hex = mac.left(16).toHex().toUpper();
    return QString::fromLatin1(hex.mid(0, 8) + '-' + hex.mid(8, 4) + '-' + hex.mid(12, 4) + '-' + hex.mid(16, 4) + '-'
                               + hex.mid(20, 12));
}

QString DeviceIdentifier::hardwareUUID()
{
    std::call_once(m_hardwareOnce, [this] {
        for (const QString& path : m_options.machineIdPaths) {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                continue;
            // A machine id is 32 hex digits: nothing larger is read.
            const QByteArray id = file.read(kMaxMachineIdBytes).trimmed();
            if (!id.isEmpty()) {
                m_hardwareUUID = uuidFromMachineId(id);
                return;
            }
        }
        Defaults& defaults = m_options.defaults();
        const QString key = QString::fromLatin1(kFallbackDefaultsKey);
        QString stored = defaults.string(key);
        if (!isUsableIdentifier(stored)) {
            stored = newUuidString();
            defaults.set(key, stored);
            defaults.synchronize();
        }
        m_hardwareUUID = stored;
    });
    return m_hardwareUUID;
}

QString DeviceIdentifier::analyticsId()
{
    std::call_once(m_analyticsOnce, [this] {
        const QString key = QString::fromLatin1(kAnalyticsKey);
        // Read and written without a prompt: the engine asks for this on its
        // own, and a keyring prompt would take the keyboard from the user.
        KeychainRead read;
        if (auto reads = BoundedKeychainRead::read({key}, m_options.keychainWait, KeychainPrompt::never))
            read = reads->front();
        else
            debugLog(QStringLiteral("WARNING: Keyring read for analytics ID timed out"));
        if (read.value && isUsableIdentifier(*read.value)) {
            m_analyticsId = *read.value;
            return;
        }
        m_analyticsId = newUuidString();
        if (read.error == KeychainError::wouldPrompt || read.error == KeychainError::locked) {
            // One may be stored in a locked keyring: this run's stays in memory, that one stays.
            debugLog(QStringLiteral("Analytics device ID: keyring locked, a new ID is used for this run"));
            return;
        }
        KeychainHelper::saveWhenOpen(key, m_analyticsId);
        debugLog(QStringLiteral("Generated new analytics device ID"));
    });
    return m_analyticsId;
}
