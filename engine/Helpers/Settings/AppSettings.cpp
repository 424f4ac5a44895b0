/*
 * The engine's settings, stored in a JSON file under the XDG config home through a Defaults
 * object. Most getters read Defaults directly and fall back to a default when a value is absent or
 * unusable. Key codes and modifier flags are range-checked and fall back to the registered
 * default. The API key is the exception: it is never read from the file here but from an
 * ApiKeyHolder, which loads it from the keychain. Build flags (proxy base) and the launch
 * arguments decide whether a key is needed and whether key and mode are offered.
 */
#include "Helpers/Settings/AppSettings.h"

#include "Helpers/Base/BuildConfig.h"
#include "Helpers/Base/DebugLog.h"
#include "Shared/KeyModifiers.h"
#include "Shared/NumericRange.h"
#include "Shared/SharedSettingsKeys.h"
#include "platform/XdgPaths.h"

#include <QCoreApplication>
#include <QVariant>

namespace {
const QString kUserApiKey = QStringLiteral("user_api_key");

QString key(const char* name) { return QString::fromLatin1(name); }
} // namespace

QString rawValue(TranscriptionMode mode)
{
    // Any mode other than local is written as "cloud".
    return mode == TranscriptionMode::local ? QStringLiteral("local") : QStringLiteral("cloud");
}

std::optional<TranscriptionMode> transcriptionModeFromRaw(const QString& raw)
{
    // Only these two exact strings parse; anything else, including empty, gives none.
    if (raw == QLatin1String("cloud"))
        return TranscriptionMode::cloud;
    if (raw == QLatin1String("local"))
        return TranscriptionMode::local;
    return std::nullopt;
}

const std::vector<AppSettings::ModelOption>& AppSettings::availableModels()
{
    // The first entry's id matches the model default registered and returned by model().
    static const std::vector<ModelOption> models{
        {QStringLiteral("whisper-large-v3-turbo"), QStringLiteral("Whisper Large V3 Turbo (Fastest)")},
        {QStringLiteral("whisper-large-v3"), QStringLiteral("Whisper Large V3 (Most Accurate)")},
    };
    return models;
}

const std::vector<AppSettings::RetentionOption>& AppSettings::audioRetentionOptions()
{
    // Day counts paired with their labels; 0 means the audio goes once transcribed.
    static const std::vector<RetentionOption> options{
        {0, QStringLiteral("Delete after transcription")},
        {1, QStringLiteral("1 day")},
        {7, QStringLiteral("7 days")},
        {30, QStringLiteral("30 days")},
    };
    return options;
}

QString AppSettings::defaultFilePath()
{
    return XdgPaths::configHome() + QStringLiteral("/com.kestrelworks.orvane.engine.json");
}

AppSettings& AppSettings::shared()
{
    // The instance and the Defaults it refers to are both function statics. The instance is never
    // deleted, and the Defaults lives until static destruction at exit.
    static AppSettings* instance = [] {
        // Installed before the Defaults object is built, so its log lines go through debugLog from
        // the start.
        Defaults::setLogHandler([](const QString& line) { debugLog(line); });
        static Defaults defaults(defaultFilePath());
        // With no application object there are no launch arguments, so --dev-mode cannot turn on
        // dev mode.
        const QStringList args = QCoreApplication::instance() ? QCoreApplication::arguments() : QStringList();
        return new AppSettings(defaults, args);
    }();
    return *instance;
}

// The holder gets "apiKey", the settings-file entry an older key may still sit in. apiKey()
// returns it until the keychain read finishes.
AppSettings::AppSettings(Defaults& defaults, QStringList launchArguments)
    : m_defaults(defaults)
    , m_arguments(std::move(launchArguments))
    , m_apiKey(std::make_shared<ApiKeyHolder>(defaults, key("apiKey")))
{
    registerDefaults();
}

void AppSettings::registerDefaults()
{
    // Only keys listed here have a registered value. That is what keyCodeSetting and
    // hotkeyModifiers fall back to when the stored number is out of range.
    m_defaults.registerDefaults({
        {key("model"), QStringLiteral("whisper-large-v3-turbo")},
        {key("language"), QStringLiteral("auto")},
        {SharedSettingsKeys::hotkeyKeyCode, QVariant::fromValue<qlonglong>(KeyModifiers::kDefaultKeyCode)},
        {SharedSettingsKeys::hotkeyModifiers, QVariant::fromValue<qulonglong>(KeyModifiers::kDefaultModifiers)},
        {key("launchAtLogin"), false},
        {key("llmFormattingEnabled"), true},
        {key("showVisualFeedback"), true},
        {key("chirpSoundEnabled"), true},
        {key("pillPositionX"), -1.0},
        {key("pillPositionY"), -1.0},
        {SharedSettingsKeys::holdToTalk, false},
        {SharedSettingsKeys::holdToTalkKeyCode, QVariant::fromValue<qlonglong>(KeyModifiers::kDefaultHoldToTalkKeyCode)},
        // Without a proxy and before a key is entered, the device is the only way to transcribe.
        {key("localFallbackEnabled"), !BuildConfig::hasProxyBase()},
    });
}

// Does not wait for the keychain: before load() finishes this is the legacy key or empty.
QString AppSettings::apiKey() const { return m_apiKey->value(); }

// A read already under way is shared, so callers may wait on the same future.
std::shared_future<void> AppSettings::loadApiKey() { return m_apiKey->load(); }

bool AppSettings::apiKeyKeyringLocked() const { return m_apiKey->keyringLocked(); }

ApiKeyKeyringStatus& AppSettings::apiKeyKeyringStatus() { return m_apiKey->status(); }

void AppSettings::unlockApiKeyKeyring(std::function<void(KeychainError)> done) { m_apiKey->unlock(std::move(done)); }

void AppSettings::storeApiKey(const QString& value, std::function<void(KeychainError)> done)
{
    m_apiKey->store(value, std::move(done));
}

// Blocks until the keychain answers, so it must not be called on the main thread.
bool AppSettings::setApiKey(const QString& value) { return m_apiKey->storeAndWait(value); }

// No key ships inside the program: the user brings one or the proxy serves.
bool AppSettings::hasBuiltInApiKey() const { return false; }

QString AppSettings::model() const
{
    const QString v = m_defaults.string(key("model"));
    // A null string means nothing is stored and nothing is registered under this name.
    return v.isNull() ? QStringLiteral("whisper-large-v3-turbo") : v;
}
void AppSettings::setModel(const QString& value) { m_defaults.set(key("model"), value); }

QString AppSettings::language() const
{
    const QString v = m_defaults.string(key("language"));
    // Only a null string gives "en". A registered value is returned as it stands.
    return v.isNull() ? QStringLiteral("en") : v;
}
void AppSettings::setLanguage(const QString& value) { m_defaults.set(key("language"), value); }

quint16 AppSettings::keyCodeSetting(const QString& name) const
{
    // Example: a stored 70000 or -1 fails the check, is logged, and the registered default key
    // code is used instead.
    const qint64 value = m_defaults.integer(name);
    if (value >= 0 && value <= 65535)
        return static_cast<quint16>(value);
    // Out of range: read as if absent rather than wrap into another key.
    debugLog(QStringLiteral("AppSettings: stored %1 %2 is not a key code; using the default")
                               .arg(name)
                               .arg(value));
    // Read from the registered defaults, not from the file, so a bad stored number cannot feed
    // back in.
    return static_cast<quint16>(m_defaults.registeredValue(name).toLongLong());
}

quint16 AppSettings::hotkeyKeyCode() const { return keyCodeSetting(SharedSettingsKeys::hotkeyKeyCode); }
void AppSettings::setHotkeyKeyCode(quint16 value) { m_defaults.set(SharedSettingsKeys::hotkeyKeyCode, QVariant::fromValue<qlonglong>(value)); }

quint64 AppSettings::hotkeyModifiers() const
{
    // Event flags fit in 32 bits: a larger number (1e30 saturates to 2^63-1)
    // would read as every modifier at once.
    constexpr qint64 kMaxModifierFlags = 0xFFFFFFFF;
    const qint64 value = m_defaults.integer(SharedSettingsKeys::hotkeyModifiers);
    // Example: a stored 0x1_0000_0000 is rejected, as are negative numbers.
    if (value >= 0 && value <= kMaxModifierFlags)
        return static_cast<quint64>(value);
    debugLog(QStringLiteral("AppSettings: stored hotkeyModifiers %1 is out of range; using the default").arg(value));
    return m_defaults.registeredValue(SharedSettingsKeys::hotkeyModifiers).toULongLong();
}
void AppSettings::setHotkeyModifiers(quint64 value)
{
    // Stored as a signed 64-bit number. A value above 0xFFFFFFFF reads back as the default through
    // hotkeyModifiers.
    m_defaults.set(SharedSettingsKeys::hotkeyModifiers, QVariant::fromValue<qlonglong>(static_cast<qlonglong>(value)));
}

bool AppSettings::launchAtLogin() const { return m_defaults.boolean(key("launchAtLogin")); }
void AppSettings::setLaunchAtLogin(bool value) { m_defaults.set(key("launchAtLogin"), value); }

QString AppSettings::audioInputDeviceUID() const
{
    const QString v = m_defaults.string(key("audioInputDeviceUID"));
    // An absent UID reads as an empty string, the same as one set to empty.
    return v.isNull() ? QString(QLatin1String("")) : v;
}
void AppSettings::setAudioInputDeviceUID(const QString& value) { m_defaults.set(key("audioInputDeviceUID"), value); }

bool AppSettings::llmFormattingEnabled() const { return m_defaults.boolean(key("llmFormattingEnabled")); }
void AppSettings::setLlmFormattingEnabled(bool value) { m_defaults.set(key("llmFormattingEnabled"), value); }
bool AppSettings::showVisualFeedback() const { return m_defaults.boolean(key("showVisualFeedback")); }
void AppSettings::setShowVisualFeedback(bool value) { m_defaults.set(key("showVisualFeedback"), value); }
bool AppSettings::microphoneError() const { return m_defaults.boolean(key("microphoneError")); }
void AppSettings::setMicrophoneError(bool value) { m_defaults.set(key("microphoneError"), value); }
bool AppSettings::localFallbackEnabled() const { return m_defaults.boolean(key("localFallbackEnabled")); }
void AppSettings::setLocalFallbackEnabled(bool value) { m_defaults.set(key("localFallbackEnabled"), value); }
bool AppSettings::chirpSoundEnabled() const { return m_defaults.boolean(key("chirpSoundEnabled")); }
void AppSettings::setChirpSoundEnabled(bool value) { m_defaults.set(key("chirpSoundEnabled"), value); }

std::optional<QPointF> AppSettings::pillPosition() const
{
    const double x = m_defaults.doubleValue(key("pillPositionX"));
    const double y = m_defaults.doubleValue(key("pillPositionY"));
    // Only both coordinates at -1 mean "no position". (-1, 200) is a real point and is returned as
    // it is.
    if (x == -1.0 && y == -1.0)
        return std::nullopt;
    return QPointF(x, y);
}
// Writes both coordinates one after the other. A reader in between may see a new x with an old y.
void AppSettings::setPillPosition(const QPointF& point)
{
    m_defaults.set(key("pillPositionX"), point.x());
    m_defaults.set(key("pillPositionY"), point.y());
}
void AppSettings::clearPillPosition()
{
    // Restores the -1,-1 pair that pillPosition reads as none, the same as the registered
    // defaults.
    m_defaults.set(key("pillPositionX"), -1.0);
    m_defaults.set(key("pillPositionY"), -1.0);
}

AppAppearanceMode AppSettings::appearance() const
{
    const QString raw = m_defaults.string(key("appearance"));
    // A stored name that does not parse also falls back to dark.
    return appAppearanceModeFromRaw(raw.isNull() ? QStringLiteral("dark") : raw).value_or(AppAppearanceMode::dark);
}
void AppSettings::setAppearance(AppAppearanceMode value) { m_defaults.set(key("appearance"), rawValue(value)); }

AccentColorChoice AppSettings::accentColor() const
{
    const QString raw = m_defaults.string(key("accentColor"));
    // An unknown stored name falls back to copper, as an absent one does.
    return accentColorChoiceFromRaw(raw.isNull() ? QStringLiteral("copper") : raw).value_or(AccentColorChoice::copper);
}
void AppSettings::setAccentColor(AccentColorChoice value) { m_defaults.set(key("accentColor"), rawValue(value)); }

TranscriptionMode AppSettings::transcriptionMode() const
{
    // Absent, empty or unknown values all read as cloud; only the exact "local" gives local.
    return m_defaults.string(key("transcriptionMode")) == QLatin1String("local") ? TranscriptionMode::local
                                                                                 : TranscriptionMode::cloud;
}
void AppSettings::setTranscriptionMode(TranscriptionMode value) { m_defaults.set(key("transcriptionMode"), rawValue(value)); }

bool AppSettings::holdToTalk() const { return m_defaults.boolean(SharedSettingsKeys::holdToTalk); }
void AppSettings::setHoldToTalk(bool value) { m_defaults.set(SharedSettingsKeys::holdToTalk, value); }

quint16 AppSettings::holdToTalkKeyCode() const { return keyCodeSetting(SharedSettingsKeys::holdToTalkKeyCode); }
void AppSettings::setHoldToTalkKeyCode(quint16 value)
{
    m_defaults.set(SharedSettingsKeys::holdToTalkKeyCode, QVariant::fromValue<qlonglong>(value));
}

// An absent value gives 30 days. A stored value is clamped into int range.
int AppSettings::audioRetentionDays() const
{
    // Clamped, never wrapped: 2^32 + 1 days must not read as 1 day.
    return NumericRange::clamped<int>(m_defaults.integerValue(key("audioRetentionDays")).value_or(30));
}
void AppSettings::setAudioRetentionDays(int value) { m_defaults.set(key("audioRetentionDays"), QVariant::fromValue<qlonglong>(value)); }

bool AppSettings::devMode() const
{
    // The launch flag wins: setDevMode(false) cannot switch dev mode off while --dev-mode was
    // passed.
    if (m_arguments.contains(QStringLiteral("--dev-mode")))
        return true;
    return m_defaults.boolean(key("devMode"));
}
void AppSettings::setDevMode(bool value) { m_defaults.set(key("devMode"), value); }

bool AppSettings::usesProxy() const { return BuildConfig::hasProxyBase(); }

// The key and mode are offered in dev mode, or in builds that have no proxy.
bool AppSettings::offersKeyAndMode() const { return devMode() || !usesProxy(); }

bool AppSettings::isConfigured() const
{
    // A build with a proxy counts as set up even with no key. Otherwise it needs a non-empty key,
    // which before loading may still be the legacy one.
    if (BuildConfig::hasProxyBase())
        return true;
    return !apiKey().isEmpty();
}
