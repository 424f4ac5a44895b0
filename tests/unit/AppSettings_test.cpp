// The engine's settings table: factory defaults, fall-backs for odd stored
// values, the API key's move into the keychain, developer mode.

#include "Helpers/Base/DebugLog.h"
#include "Helpers/Secrets/KeychainHelper.h"
#include "Helpers/Settings/AppSettings.h"
#include "support/FakeKeychain.h"

#include <QFile>
#include <QTemporaryDir>

#include <limits>

#include <gtest/gtest.h>

namespace {

// Each test gets a fresh fake keychain installed as KeychainHelper's backend. It also gets a
// Defaults store in a JSON file inside a temporary directory, and an AppSettings over it, built
// with arguments that leave out --dev-mode.
class AppSettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        keychain = std::make_shared<FakeKeychain>();
        // The backend is set through a static call, so TearDown sets it back to nullptr.
        KeychainHelper::setBackend(keychain);
        defaults = std::make_unique<Defaults>(dir.path() + QStringLiteral("/engine.json"));
        // defaults is declared before settings, so it is destroyed after it.
        settings = std::make_unique<AppSettings>(*defaults, QStringList{QStringLiteral("OrvaneEngine")});
    }
    void TearDown() override
    {
        KeychainHelper::setBackend(nullptr);
        // Some tests set ORVANE_PROXY_BASE; it is unset here so the next test's AppSettings starts
        // without a proxy.
        qunsetenv("ORVANE_PROXY_BASE");
    }
    // Reads the whole debug log file, or returns empty if it cannot be opened; the log assertions
    // search this text.
    QByteArray logText() const
    {
        QFile f(DebugLog::shared().logPath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QTemporaryDir dir;
    std::shared_ptr<FakeKeychain> keychain;
    std::unique_ptr<Defaults> defaults;
    std::unique_ptr<AppSettings> settings;
};

// Nothing is stored, so every accessor gives its default. The API key is empty because loadApiKey
// has not been called.
TEST_F(AppSettingsTest, FreshDomainReadsTheFactoryDefaults)
{
    EXPECT_EQ(settings->model(), QStringLiteral("whisper-large-v3-turbo"));
    EXPECT_EQ(settings->language(), QStringLiteral("auto"));
    EXPECT_EQ(settings->hotkeyKeyCode(), 49);
    EXPECT_EQ(settings->hotkeyModifiers(), 524288u);
    EXPECT_EQ(settings->holdToTalkKeyCode(), 61);
    EXPECT_TRUE(settings->showVisualFeedback());
    EXPECT_TRUE(settings->llmFormattingEnabled());
    EXPECT_TRUE(settings->chirpSoundEnabled());
    EXPECT_FALSE(settings->holdToTalk());
    EXPECT_TRUE(settings->localFallbackEnabled()) << "no proxy in this build: the device is the way to transcribe";
    EXPECT_FALSE(settings->launchAtLogin());
    EXPECT_FALSE(settings->devMode());
    EXPECT_FALSE(settings->microphoneError());
    EXPECT_FALSE(settings->pillPosition().has_value());
    EXPECT_EQ(settings->appearance(), AppAppearanceMode::dark);
    EXPECT_EQ(settings->accentColor(), AccentColorChoice::copper);
    EXPECT_EQ(settings->transcriptionMode(), TranscriptionMode::cloud);
    EXPECT_EQ(settings->audioRetentionDays(), 30);
    EXPECT_EQ(settings->audioInputDeviceUID(), QString());
    EXPECT_EQ(settings->apiKey(), QString());
}

// A key, the value written under it, a reader that wraps the accessor's result in a QVariant, and
// the expected QVariant. Enums are compared as int and modifiers as qulonglong, so both sides of
// the equality hold the same type.
struct StoredCase {
    const char* key;
    QVariant stored;
    std::function<QVariant(const AppSettings&)> read;
    QVariant expected;
};

// Each case stores, reads and removes its key, so no case leaks into the next. A retention of 0 is
// kept, while "7" as text and 2.5 fall back to 30. Enum names match case-sensitively, so "Teal"
// and "LOCAL" fall back. A modifiers value of 0x100000000 is 2^32, one bit past 32, and falls back
// to the default.
TEST_F(AppSettingsTest, StoredValuesAndTheirFallBacks)
{
    const StoredCase cases[] = {
        {"audioRetentionDays", 0, [](auto& s) { return QVariant(s.audioRetentionDays()); }, 0},
        {"audioRetentionDays", QStringLiteral("7"), [](auto& s) { return QVariant(s.audioRetentionDays()); }, 30},
        {"audioRetentionDays", 2.5, [](auto& s) { return QVariant(s.audioRetentionDays()); }, 30},
        {"appearance", QStringLiteral("light"), [](auto& s) { return QVariant(int(s.appearance())); }, int(AppAppearanceMode::light)},
        {"appearance", QStringLiteral("system"), [](auto& s) { return QVariant(int(s.appearance())); }, int(AppAppearanceMode::system)},
        {"appearance", QStringLiteral("Solarized"), [](auto& s) { return QVariant(int(s.appearance())); }, int(AppAppearanceMode::dark)},
        {"accentColor", QStringLiteral("teal"), [](auto& s) { return QVariant(int(s.accentColor())); }, int(AccentColorChoice::teal)},
        {"accentColor", QStringLiteral("Teal"), [](auto& s) { return QVariant(int(s.accentColor())); }, int(AccentColorChoice::copper)},
        {"transcriptionMode", QStringLiteral("local"), [](auto& s) { return QVariant(int(s.transcriptionMode())); }, int(TranscriptionMode::local)},
        {"transcriptionMode", QStringLiteral("LOCAL"), [](auto& s) { return QVariant(int(s.transcriptionMode())); }, int(TranscriptionMode::cloud)},
        // Key codes outside 16 bits read as absent instead of wrapping into another key.
        {"hotkeyKeyCode", 65535, [](auto& s) { return QVariant(int(s.hotkeyKeyCode())); }, 65535},
        {"hotkeyKeyCode", 65536 + 49 + 1, [](auto& s) { return QVariant(int(s.hotkeyKeyCode())); }, 49},
        {"hotkeyKeyCode", -1, [](auto& s) { return QVariant(int(s.hotkeyKeyCode())); }, 49},
        {"holdToTalkKeyCode", 70000, [](auto& s) { return QVariant(int(s.holdToTalkKeyCode())); }, 61},
        {"hotkeyModifiers", -524288, [](auto& s) { return QVariant(qulonglong(s.hotkeyModifiers())); }, qulonglong(524288)},
        {"hotkeyModifiers", 0x140000, [](auto& s) { return QVariant(qulonglong(s.hotkeyModifiers())); }, qulonglong(0x140000)},
        // Past 32 bits of event flags (1e30 and 2^64-1 saturate): not every modifier at once.
        {"hotkeyModifiers", 1e30, [](auto& s) { return QVariant(qulonglong(s.hotkeyModifiers())); }, qulonglong(524288)},
        {"hotkeyModifiers", 18446744073709551615.0, [](auto& s) { return QVariant(qulonglong(s.hotkeyModifiers())); },
         qulonglong(524288)},
        {"hotkeyModifiers", QVariant::fromValue<qulonglong>(~0ULL),
         [](auto& s) { return QVariant(qulonglong(s.hotkeyModifiers())); }, qulonglong(524288)},
        {"hotkeyModifiers", QVariant::fromValue<qlonglong>(0x100000000LL),
         [](auto& s) { return QVariant(qulonglong(s.hotkeyModifiers())); }, qulonglong(524288)},
    };
    for (const StoredCase& c : cases) {
        defaults->set(QString::fromLatin1(c.key), c.stored);
        // On failure the message names the key and the stored value.
        EXPECT_EQ(c.read(*settings), c.expected) << c.key << " stored as " << c.stored.toString().toStdString();
        defaults->remove(QString::fromLatin1(c.key));
    }
    // 65586 is the 65536 + 49 + 1 case above, logged as stored. 9223372036854775807 is the signed
    // 64-bit maximum, the value the out-of-range doubles are reported as.
    EXPECT_TRUE(logText().contains("AppSettings: stored hotkeyKeyCode 65586 is not a key code; using the default"));
    EXPECT_TRUE(logText().contains("AppSettings: stored hotkeyModifiers 9223372036854775807 is out of range; using the default"));
}

// A hand-edited or hostile settings file: a value of the wrong type reads as
// the registered default (or the accessor's own fall-back) and is reported,
// never converted into something else (a text key code used to read as 0, the A key).
TEST_F(AppSettingsTest, WrongTypedValuesReadAsTheDefaultAndAreReported)
{
    // The handler is static, and the lambda captures the local list by reference, so it is reset
    // after the loop before the list goes out of scope.
    QStringList reported;
    Defaults::setLogHandler([&](const QString& line) { reported << line; });
    using Read = std::function<QVariant(const AppSettings&)>;
    const Read keyCode = [](auto& s) { return QVariant(int(s.hotkeyKeyCode())); };
    const Read modifiers = [](auto& s) { return QVariant(qulonglong(s.hotkeyModifiers())); };
    const Read pill = [](auto& s) { return QVariant(s.pillPosition().has_value()); };
    // Every value has the wrong type for its key: text, bool, a fractional double or a list for
    // numbers, and numbers for text. For the flags, 0, 1, 0.0, "no", "yes" and "true" all fall
    // back, so only a stored bool counts. Text in pillPositionX leaves no position.
    const StoredCase cases[] = {
        {"hotkeyKeyCode", QStringLiteral("abc"), keyCode, 49},
        {"hotkeyKeyCode", true, keyCode, 49},
        {"hotkeyKeyCode", 0.5, keyCode, 49},
        {"hotkeyModifiers", QStringLiteral("x"), modifiers, qulonglong(524288)},
        {"holdToTalkKeyCode", QVariantList{1, 2}, [](auto& s) { return QVariant(int(s.holdToTalkKeyCode())); }, 61},
        {"model", 5, [](auto& s) { return QVariant(s.model()); }, QStringLiteral("whisper-large-v3-turbo")},
        {"language", true, [](auto& s) { return QVariant(s.language()); }, QStringLiteral("auto")},
        {"audioInputDeviceUID", 3, [](auto& s) { return QVariant(s.audioInputDeviceUID()); }, QString()},
        {"showVisualFeedback", QStringLiteral("no"), [](auto& s) { return QVariant(s.showVisualFeedback()); }, true},
        {"chirpSoundEnabled", 0, [](auto& s) { return QVariant(s.chirpSoundEnabled()); }, true},
        {"llmFormattingEnabled", 0.0, [](auto& s) { return QVariant(s.llmFormattingEnabled()); }, true},
        {"holdToTalk", QStringLiteral("yes"), [](auto& s) { return QVariant(s.holdToTalk()); }, false},
        {"localFallbackEnabled", 1, [](auto& s) { return QVariant(s.localFallbackEnabled()); }, true},
        {"devMode", QStringLiteral("true"), [](auto& s) { return QVariant(s.devMode()); }, false},
        {"pillPositionX", QStringLiteral("abc"), pill, false},
        {"appearance", 2, [](auto& s) { return QVariant(int(s.appearance())); }, int(AppAppearanceMode::dark)},
        {"transcriptionMode", false, [](auto& s) { return QVariant(int(s.transcriptionMode())); }, int(TranscriptionMode::cloud)},
        {"audioRetentionDays", QStringLiteral("7"), [](auto& s) { return QVariant(s.audioRetentionDays()); }, 30},
    };
    for (const StoredCase& c : cases) {
        defaults->set(QString::fromLatin1(c.key), c.stored);
        EXPECT_EQ(c.read(*settings), c.expected) << c.key << " stored as " << c.stored.toString().toStdString();
        // Each case must add a log line containing "stored <key> ".
        EXPECT_TRUE(reported.join(QLatin1Char('\n')).contains(QStringLiteral("stored %1 ").arg(QLatin1String(c.key))))
            << c.key << " was not reported";
        defaults->remove(QString::fromLatin1(c.key));
    }
    Defaults::setLogHandler({});
    // The exact line for the text key code shows the stored value in quotes and "whole number" as
    // the reason.
    EXPECT_TRUE(reported.contains(QStringLiteral("Settings: stored hotkeyKeyCode \"abc\" is not a whole number; using the default")))
        << reported.join(QLatin1Char('\n')).toStdString();
}

// Whole numbers outside the accessor's range clamp instead of wrapping: a
// retention of 2^32 + 1 days once read as 1 day and deleted recent recordings.
TEST_F(AppSettingsTest, OutOfRangeNumbersClampInsteadOfWrapping)
{
    // 4294967297 is 2^32 + 1, which clamps to INT_MAX rather than wrapping to 1.
    defaults->set(QStringLiteral("audioRetentionDays"), QVariant::fromValue<qlonglong>(4294967297LL));
    EXPECT_EQ(settings->audioRetentionDays(), std::numeric_limits<int>::max());
    // -4294967295 clamps to INT_MIN.
    defaults->set(QStringLiteral("audioRetentionDays"), QVariant::fromValue<qlonglong>(-4294967295LL));
    EXPECT_EQ(settings->audioRetentionDays(), std::numeric_limits<int>::min());
    // A double far beyond 64 bits is not a key code (and converting it is no undefined cast).
    defaults->set(QStringLiteral("hotkeyKeyCode"), 1e308);
    // 1e308 cannot be a key code, so the default 49 is read.
    EXPECT_EQ(settings->hotkeyKeyCode(), 49);
    defaults->set(QStringLiteral("hotkeyModifiers"), -1e308);
    // -1e308 falls back to the default 524288.
    EXPECT_EQ(settings->hotkeyModifiers(), 524288u);
}

TEST_F(AppSettingsTest, PillPositionIsAbsentOnlyWhenBothCoordinatesAreMinusOne)
{
    // Only X is -1, so a position is present at (-1, 200).
    defaults->set(QStringLiteral("pillPositionX"), -1.0);
    defaults->set(QStringLiteral("pillPositionY"), 200.0);
    ASSERT_TRUE(settings->pillPosition().has_value());
    EXPECT_EQ(*settings->pillPosition(), QPointF(-1.0, 200.0));
    // After clearPillPosition the position reads absent.
    settings->clearPillPosition();
    EXPECT_FALSE(settings->pillPosition().has_value());
}

TEST_F(AppSettingsTest, ApiKeyPrefersTheKeychainEvenWhenEmpty)
{
    // An empty keychain item still counts as stored: apiKey is empty, and the legacy value stays
    // in the file without being moved.
    keychain->setItem(QStringLiteral("user_api_key"), QString());
    defaults->set(QStringLiteral("apiKey"), QStringLiteral("sk-legacy"));
    // loadApiKey returns a shared_future, and wait() blocks until the keychain read has finished.
    settings->loadApiKey().wait();
    EXPECT_EQ(settings->apiKey(), QString());
    EXPECT_TRUE(defaults->hasStoredValue(QStringLiteral("apiKey")));
}

TEST_F(AppSettingsTest, LegacyApiKeyMovesIntoTheKeychain)
{
    // With only a legacy value in the file, loading moves it into the "user_api_key" item and
    // removes it from the file.
    defaults->set(QStringLiteral("apiKey"), QStringLiteral("sk-legacy-123"));
    settings->loadApiKey().wait();
    EXPECT_EQ(settings->apiKey(), QStringLiteral("sk-legacy-123"));
    EXPECT_EQ(keychain->item(QStringLiteral("user_api_key")), QStringLiteral("sk-legacy-123"));
    EXPECT_FALSE(defaults->hasStoredValue(QStringLiteral("apiKey")));
    EXPECT_TRUE(logText().contains("AppSettings: Moved the API key from the settings file to the keyring"));
    // The log records the move but never the key's text.
    EXPECT_FALSE(logText().contains("sk-legacy-123"));
}

TEST_F(AppSettingsTest, FailedMigrationKeepsTheLegacyKeyAndRetriesNextRead)
{
    // The refused write leaves the file value in place and in use. The next load, with writes
    // accepted, completes the move.
    keychain->refuseWrites = true;
    defaults->set(QStringLiteral("apiKey"), QStringLiteral("sk-legacy"));
    settings->loadApiKey().wait();
    EXPECT_EQ(settings->apiKey(), QStringLiteral("sk-legacy"));
    EXPECT_TRUE(defaults->hasStoredValue(QStringLiteral("apiKey")));
    EXPECT_TRUE(logText().contains("AppSettings: Could not move the API key to the keyring, keeping it in the settings file"));
    keychain->refuseWrites = false;
    settings->loadApiKey().wait();
    EXPECT_EQ(settings->apiKey(), QStringLiteral("sk-legacy"));
    EXPECT_FALSE(defaults->hasStoredValue(QStringLiteral("apiKey")));
}

TEST_F(AppSettingsTest, SettingTheApiKeyStoresOrDeletesTheKeychainItem)
{
    // Storing an empty key deletes the item instead of writing an empty one.
    settings->setApiKey(QStringLiteral("sk-new"));
    EXPECT_EQ(keychain->item(QStringLiteral("user_api_key")), QStringLiteral("sk-new"));
    settings->setApiKey(QString());
    EXPECT_FALSE(keychain->item(QStringLiteral("user_api_key")).has_value());
}

// A keychain that takes its time (a silent service, a prompt nobody answers
// yet): the key is read once, on the keychain's worker, and whoever asks for it
// meanwhile gets what is held, at once.
TEST_F(AppSettingsTest, TheKeyIsReadOnceOffTheCallersThreadAndAskingNeverWaits)
{
    keychain->setItem(QStringLiteral("user_api_key"), QStringLiteral("sk-stored"));
    // 1500 ms keeps the read running through the checks below.
    keychain->readDelayMs = 1500;
    const std::shared_future<void> read = settings->loadApiKey();
    // A zero-timeout wait that times out shows loadApiKey returned before the read finished.
    EXPECT_EQ(read.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "the read is not the caller's";
    // Three asks in a row each return empty at once, and isConfigured is false with no key held.
    for (int press = 0; press < 3; ++press) {
        EXPECT_EQ(settings->apiKey(), QString()) << "nothing held yet, and nothing waited for";
        EXPECT_FALSE(settings->isConfigured());
    }
    EXPECT_EQ(read.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    read.wait();
    keychain->readDelayMs = 0;
    for (int press = 0; press < 3; ++press)
        EXPECT_EQ(settings->apiKey(), QStringLiteral("sk-stored"));
    // The loads counter stays at 1, so asking for the key never starts another keychain read.
    EXPECT_EQ(keychain->loads.load(), 1) << "read once, then held";

    // A key stored while a read is under way stands over what that read finds,
    // from the moment the keychain took it (a key it refuses is never used).
    keychain->readDelayMs = 300;
    const std::shared_future<void> again = settings->loadApiKey();
    settings->storeApiKey(QStringLiteral("sk-typed"), nullptr);
    // Until the keychain has taken the new key, apiKey still returns the old one.
    EXPECT_EQ(settings->apiKey(), QStringLiteral("sk-stored")) << "not used before the keychain took it";
    again.wait();
    // A fresh load after the store reads back "sk-typed".
    settings->loadApiKey().wait(); // after the store: the keychain has it
    EXPECT_EQ(keychain->item(QStringLiteral("user_api_key")), QStringLiteral("sk-typed"));
    EXPECT_EQ(settings->apiKey(), QStringLiteral("sk-typed"));
}

TEST_F(AppSettingsTest, ConfiguredWithAProxyBaseOrAUserKey)
{
    // With neither a proxy nor a key it is unconfigured; a user key or a proxy base makes it
    // configured, and the proxy also sets usesProxy.
    qunsetenv("ORVANE_PROXY_BASE");
    EXPECT_FALSE(settings->isConfigured());
    settings->setApiKey(QStringLiteral("sk-user"));
    EXPECT_TRUE(settings->isConfigured());
    settings->setApiKey(QString());
    qputenv("ORVANE_PROXY_BASE", "http://127.0.0.1:9");
    EXPECT_TRUE(settings->isConfigured());
    EXPECT_TRUE(settings->usesProxy());
}

// A build without a proxy is the user's-key build: the key and the route are
// theirs to set, and until there is a key the device transcribes.
TEST_F(AppSettingsTest, WithoutAProxyTheKeyAndModeAreOfferedAndTheFallBackIsOn)
{
    // Without a proxy, the key and mode are offered and the local fallback defaults on. With a
    // proxy, both are off, unless --dev-mode is passed, which offers the key and mode. Setting the
    // fallback flips it either way.
    struct Case {
        const char* name;
        const char* proxy;
        QStringList arguments;
        bool offered, fallback;
    };
    const Case cases[] = {
        {"no proxy", "", {}, true, true},
        {"proxy", "http://127.0.0.1:9", {}, false, false},
        {"proxy, developer mode", "http://127.0.0.1:9", {QStringLiteral("--dev-mode")}, true, false},
    };
    for (const Case& c : cases) {
        qputenv("ORVANE_PROXY_BASE", c.proxy);
        // A separate settings file per case, so no stored value carries over between cases.
        Defaults fresh(dir.path() + QStringLiteral("/fresh-") + QString::fromLatin1(c.name) + QStringLiteral(".json"));
        AppSettings built(fresh, QStringList{QStringLiteral("OrvaneEngine")} + c.arguments);
        EXPECT_EQ(built.offersKeyAndMode(), c.offered) << c.name;
        EXPECT_EQ(built.localFallbackEnabled(), c.fallback) << c.name;
        built.setLocalFallbackEnabled(!c.fallback);
        EXPECT_EQ(built.localFallbackEnabled(), !c.fallback) << c.name << ": the user's choice wins";
    }
}

TEST_F(AppSettingsTest, DevModeFromTheLaunchArgumentWinsOverTheStoredValue)
{
    defaults->set(QStringLiteral("devMode"), false);
    // --dev-mode turns dev mode on even when false is stored. The instance without the flag
    // follows the stored value.
    AppSettings withFlag(*defaults, {QStringLiteral("OrvaneEngine"), QStringLiteral("--dev-mode")});
    EXPECT_TRUE(withFlag.devMode());
    EXPECT_FALSE(settings->devMode());
    defaults->set(QStringLiteral("devMode"), true);
    EXPECT_TRUE(settings->devMode());
}

TEST_F(AppSettingsTest, StaticTablesForTheSettingsWindow)
{
    // Two models, and four retention options, the last of which is 30 days.
    ASSERT_EQ(AppSettings::availableModels().size(), 2u);
    EXPECT_EQ(AppSettings::availableModels()[0].id, QStringLiteral("whisper-large-v3-turbo"));
    EXPECT_EQ(AppSettings::availableModels()[1].name, QStringLiteral("Whisper Large V3 (Most Accurate)"));
    ASSERT_EQ(AppSettings::audioRetentionOptions().size(), 4u);
    EXPECT_EQ(AppSettings::audioRetentionOptions()[0].label, QStringLiteral("Delete after transcription"));
    EXPECT_EQ(AppSettings::audioRetentionOptions()[3].days, 30);
}

} // namespace
