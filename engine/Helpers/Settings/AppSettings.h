#pragma once
// The engine's settings store: typed accessors over the engine's preferences
// domain (shared with the launcher), registered factory defaults, the user's
// API key in the keychain, developer mode, and the theme provider.

#include "Helpers/Secrets/ApiKeyHolder.h"
#include "Shared/Defaults.h"
#include "Shared/Theme.h"

#include <QPointF>
#include <QString>
#include <QStringList>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

enum class TranscriptionMode { cloud, local };
QString rawValue(TranscriptionMode mode);
std::optional<TranscriptionMode> transcriptionModeFromRaw(const QString& raw);

class AppSettings : public OrvaneThemeProvider {
public:
    struct ModelOption {
        QString id;
        QString name;
    };
    struct RetentionOption {
        int days;
        QString label;
    };
    static const std::vector<ModelOption>& availableModels();
    static const std::vector<RetentionOption>& audioRetentionOptions();

    static AppSettings& shared();
    // The onboarding's shortcut test heard the shortcut; the engine's alone (the launcher never reads it).
    static inline const QString kShortcutVerifiedKey = QStringLiteral("shortcutVerified");
    // The engine domain's settings file under $XDG_CONFIG_HOME.
    static QString defaultFilePath();

    // A store over `defaults` (not owned) with the given launch arguments.
    AppSettings(Defaults& defaults, QStringList launchArguments);

    Defaults& defaults() const { return m_defaults; }

    // The key held in memory: never waits on the keychain (see loadApiKey).
    QString apiKey() const;
    // Reads the key from the keychain off the calling thread; ready once read.
    std::shared_future<void> loadApiKey();
    // True while the key sits in a locked keyring and so was not read: the
    // engine goes on as without a key until the user unlocks it. Its changes
    // are signalled by apiKeyKeyringStatus(), on the main thread.
    bool apiKeyKeyringLocked() const;
    ApiKeyKeyringStatus& apiKeyKeyringStatus();
    // The user's unlock (the keyring may ask for its password), off the calling
    // thread; then the key is read and used. `done` runs on the main thread.
    void unlockApiKeyKeyring(std::function<void(KeychainError)> done);
    // Stores the key in the keychain (an empty key deletes it) off the calling
    // thread and uses it once stored: a key the keychain refused is not used.
    // `done` runs on the main thread with why the keychain refused, or
    // KeychainError::none.
    void storeApiKey(const QString& value, std::function<void(KeychainError)> done);
    // The same, waiting for the keychain: never on the main thread.
    bool setApiKey(const QString& value);
    bool hasBuiltInApiKey() const;

    QString model() const;
    void setModel(const QString& value);
    QString language() const;
    void setLanguage(const QString& value);
    quint16 hotkeyKeyCode() const;
    void setHotkeyKeyCode(quint16 value);
    quint64 hotkeyModifiers() const;
    void setHotkeyModifiers(quint64 value);
    bool launchAtLogin() const;
    void setLaunchAtLogin(bool value);
    QString audioInputDeviceUID() const;
    void setAudioInputDeviceUID(const QString& value);
    bool llmFormattingEnabled() const;
    void setLlmFormattingEnabled(bool value);
    bool showVisualFeedback() const;
    void setShowVisualFeedback(bool value);
    bool microphoneError() const;
    void setMicrophoneError(bool value);
    bool localFallbackEnabled() const;
    void setLocalFallbackEnabled(bool value);
    bool chirpSoundEnabled() const;
    void setChirpSoundEnabled(bool value);
    std::optional<QPointF> pillPosition() const;
    void setPillPosition(const QPointF& point);
    void clearPillPosition();
    AppAppearanceMode appearance() const;
    void setAppearance(AppAppearanceMode value);
    AccentColorChoice accentColor() const;
    void setAccentColor(AccentColorChoice value);
    TranscriptionMode transcriptionMode() const;
    void setTranscriptionMode(TranscriptionMode value);
    bool holdToTalk() const;
    void setHoldToTalk(bool value);
    quint16 holdToTalkKeyCode() const;
    void setHoldToTalkKeyCode(quint16 value);
    int audioRetentionDays() const;
    void setAudioRetentionDays(int value);
    bool devMode() const;
    void setDevMode(bool value);
    bool usesProxy() const;
    bool isConfigured() const;
    // The user's key and the route choice are theirs to set when developer mode
    // is on, or when this build has no proxy and the user's key is its cloud.
    bool offersKeyAndMode() const;

    AccentColorChoice resolvedAccent() const override { return accentColor(); }
    AppAppearanceMode resolvedAppearance() const override { return appearance(); }

private:
    void registerDefaults();
    quint16 keyCodeSetting(const QString& key) const;

    Defaults& m_defaults;
    QStringList m_arguments;
    std::shared_ptr<ApiKeyHolder> m_apiKey;
};
