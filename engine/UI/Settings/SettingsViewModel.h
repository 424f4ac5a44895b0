#pragma once
// The settings form: every user setting as view state, loaded from the
// engine's settings when the form is built. Edits stay here until Save;
// only the theme buttons (stored and applied at once) and a new microphone
// (clears the stored microphone error at once) act before. Save writes the
// values the user changed in this form, the API key into the keychain, then
// applies, reports and hands over to the engine. Main thread only.

#include "Helpers/Devices/AudioInputDevice.h"
#include "Helpers/Settings/AppSettings.h"

#include <QObject>
#include <QUrl>
#include <QVariantList>
#include <functional>

class AudioDeviceManager;
class HotkeyRecorderViewModel;
class HoldToTalkKeyRecorderViewModel;
class ShortcutConflictDetector;

class SettingsViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool devMode READ devMode CONSTANT)
    // The API key (with its console link) and the Mode row.
    Q_PROPERTY(bool keyAndModeShown READ keyAndModeShown CONSTANT)
    Q_PROPERTY(QString apiKey READ apiKey WRITE setApiKey NOTIFY changed)
    Q_PROPERTY(bool showApiKey READ showApiKey NOTIFY changed)
    Q_PROPERTY(QString apiKeyError READ apiKeyError NOTIFY changed)
    // Beside the key field while the key in it is the one the service refused; else empty.
    Q_PROPERTY(QString apiKeyRefusedNotice READ apiKeyRefusedNotice NOTIFY changed)
    Q_PROPERTY(QString keyConsoleText READ keyConsoleText CONSTANT)
    Q_PROPERTY(QString transcriptionMode READ transcriptionMode WRITE setTranscriptionMode NOTIFY changed)
    // The route a dictation would take with the form as it stands, where the Mode picker alone would mislead.
    Q_PROPERTY(QString routeText READ routeText NOTIFY changed)
    Q_PROPERTY(QString selectedModel READ selectedModel WRITE setSelectedModel NOTIFY changed)
    Q_PROPERTY(bool llmFormattingEnabled READ llmFormattingEnabled WRITE setLlmFormattingEnabled NOTIFY changed)
    Q_PROPERTY(bool localFallbackEnabled READ localFallbackEnabled WRITE setLocalFallbackEnabled NOTIFY changed)
    Q_PROPERTY(QString selectedLanguage READ selectedLanguage WRITE setSelectedLanguage NOTIFY changed)
    Q_PROPERTY(bool showVisualFeedback READ showVisualFeedback WRITE setShowVisualFeedback NOTIFY changed)
    Q_PROPERTY(bool chirpSoundEnabled READ chirpSoundEnabled WRITE setChirpSoundEnabled NOTIFY changed)
    Q_PROPERTY(QString selectedAudioDevice READ selectedAudioDevice WRITE setSelectedAudioDevice NOTIFY changed)
    Q_PROPERTY(QVariantList audioDevices READ audioDeviceOptions NOTIFY changed)
    Q_PROPERTY(bool showMicWarning READ showMicWarning NOTIFY changed)
    Q_PROPERTY(bool holdToTalk READ holdToTalk WRITE setHoldToTalk NOTIFY changed)
    Q_PROPERTY(int audioRetentionDays READ audioRetentionDays WRITE setAudioRetentionDays NOTIFY changed)
    Q_PROPERTY(QString appearance READ appearance NOTIFY changed)
    // The form was opened to change the shortcut: its field, not Save, has the keyboard.
    Q_PROPERTY(bool opensOnShortcut READ opensOnShortcut NOTIFY changed)
    Q_PROPERTY(QObject* hotkeyRecorder READ hotkeyRecorderObject CONSTANT)
    Q_PROPERTY(QObject* holdKeyRecorder READ holdKeyRecorderObject CONSTANT)
    // Option lists: each entry {value, label}.
    Q_PROPERTY(QVariantList modeOptions READ modeOptions CONSTANT)
    Q_PROPERTY(QVariantList modelOptions READ modelOptions CONSTANT)
    Q_PROPERTY(QVariantList languageOptions READ languageOptions CONSTANT)
    Q_PROPERTY(QVariantList retentionOptions READ retentionOptions CONSTANT)

public:
    static constexpr int kLabelColumnWidth = 115;
    static inline const QUrl kKeyConsole{QStringLiteral("https://console.groq.com/keys")};

    // What the form reads and what it does outside itself.
    struct Parts {
        AppSettings* settings = nullptr;
        const AudioDeviceManager* devices = nullptr;
        ShortcutConflictDetector* detector = nullptr;
        // Applies the stored appearance to the application and every open window.
        std::function<void()> applyAppearance;
        // Shows (true) or hides the floating pill.
        std::function<void(bool)> showPill;
        std::function<void()> updatePillMicName;
        std::function<void()> cleanupExpiredRecordings;
        std::function<void(const QUrl&)> openUrl;
        // Whether the keyboard layout makes Right Alt AltGr (the desktop's when empty).
        std::function<bool()> rightAltIsAltGr;
        // Makes the engine's global shortcut stand aside (true) while a shortcut field records.
        std::function<void(bool suppress)> suppressShortcut;
    };

    explicit SettingsViewModel(Parts services, QObject* parent = nullptr);
    ~SettingsViewModel() override;

    // Run after a save (the engine reloads its shortcut and transcription settings).
    std::function<void()> onSave;
    // Closes the form's window.
    std::function<void()> onClose;

    bool devMode() const { return m_devMode; }
    bool keyAndModeShown() const { return m_keyAndModeShown; }
    QString apiKey() const { return m_values.apiKey; }
    void setApiKey(const QString& value);
    bool showApiKey() const { return m_showApiKey; }
    QString apiKeyError() const { return m_apiKeyError; }
    QString apiKeyRefusedNotice() const;
    QString keyConsoleText() const;
    QString transcriptionMode() const { return rawValue(m_values.transcriptionMode); }
    void setTranscriptionMode(const QString& raw);
    QString routeText() const;
    QString selectedModel() const { return m_values.model; }
    void setSelectedModel(const QString& value);
    bool llmFormattingEnabled() const { return m_values.llmFormatting; }
    void setLlmFormattingEnabled(bool value);
    bool localFallbackEnabled() const { return m_values.localFallback; }
    void setLocalFallbackEnabled(bool value);
    QString selectedLanguage() const { return m_values.language; }
    void setSelectedLanguage(const QString& value);
    bool showVisualFeedback() const { return m_values.visualFeedback; }
    void setShowVisualFeedback(bool value);
    bool chirpSoundEnabled() const { return m_values.chirpSound; }
    void setChirpSoundEnabled(bool value);
    QString selectedAudioDevice() const { return m_values.audioDevice; }
    // A different microphone clears the stored microphone error at once.
    void setSelectedAudioDevice(const QString& uid);
    QList<AudioInputDevice> audioDevices() const { return m_audioDevices; }
    QVariantList audioDeviceOptions() const;
    bool showMicWarning() const { return m_showMicWarning; }
    bool holdToTalk() const { return m_values.holdToTalk; }
    void setHoldToTalk(bool value);
    int audioRetentionDays() const { return m_values.retentionDays; }
    void setAudioRetentionDays(int days);
    QString appearance() const { return rawValue(m_values.appearance); }

    HotkeyRecorderViewModel& hotkeyRecorder() const { return *m_hotkeyRecorder; }
    HoldToTalkKeyRecorderViewModel& holdKeyRecorder() const { return *m_holdKeyRecorder; }
    QObject* hotkeyRecorderObject() const;
    QObject* holdKeyRecorderObject() const;

    // What the window says when the keyring did not take the key (or its removal).
    static QString keyringMessage(KeychainError error, bool removing);
    static QVariantList modeOptions();
    static QVariantList modelOptions();
    static QVariantList languageOptions();
    static QVariantList retentionOptions();

    // The theme buttons: stored and applied at once, kept even if the form is cancelled.
    Q_INVOKABLE void chooseAppearance(const QString& raw);
    Q_INVOKABLE void toggleShowApiKey();
    Q_INVOKABLE void openKeyConsole();
    // Each time the form is shown: the microphones as the sound server lists them now.
    Q_INVOKABLE void appeared();
    bool opensOnShortcut() const { return m_opensOnShortcut; }
    // Puts the keyboard on the shortcut field, in view (also on an open form).
    void focusShortcut()
    {
        m_opensOnShortcut = true;
        emit changed();
        emit shortcutFocusRequested();
    }
    Q_INVOKABLE void save();
    Q_INVOKABLE void cancel();

signals:
    void changed();
    void shortcutFocusRequested();

private:
    bool m_opensOnShortcut = false;
    struct Values {
        QString apiKey;
        QString model;
        QString language;
        QString audioDevice;
        bool llmFormatting = true;
        bool localFallback = false;
        bool visualFeedback = true;
        bool chirpSound = true;
        quint16 hotkeyKeyCode = 0;
        quint64 hotkeyModifiers = 0;
        bool holdToTalk = false;
        quint16 holdToTalkKeyCode = 0;
        int retentionDays = 30;
        TranscriptionMode transcriptionMode = TranscriptionMode::cloud;
        AppAppearanceMode appearance = AppAppearanceMode::dark;
    };
    Values current() const;
    void edit(const std::function<void(Values&)>& change);
    // The keyring's answer to a save's key (`key` replacing `previous`).
    void keyStored(KeychainError error, const QString& key, const QString& previous);

    Parts m_services;
    const bool m_devMode;
    const bool m_keyAndModeShown;
    // As loaded when the form was built, then as last saved: Save writes what differs.
    Values m_loaded;
    Values m_values;
    bool m_showApiKey = false;
    bool m_showMicWarning = false;
    QString m_apiKeyError;
    QList<AudioInputDevice> m_audioDevices;
    HotkeyRecorderViewModel* m_hotkeyRecorder;
    HoldToTalkKeyRecorderViewModel* m_holdKeyRecorder;
};
