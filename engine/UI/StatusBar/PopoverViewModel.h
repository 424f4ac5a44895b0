#pragma once
// What the popover shows (a snapshot the status bar fills each time the panel
// opens) and the actions its buttons trigger, wired once by the status bar.
// The view writes nothing itself: the microphone choice, the conflict's "Fix
// in Settings" and "Restart" are actions here too. Main thread only.

#include "Core/Common/RecordingState.h"
#include "Core/Common/ShortcutConflict.h"
#include "Helpers/Devices/AudioInputDevice.h"
#include "Helpers/History/HistoryEntry.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QVariantList>
#include <functional>
#include <optional>

class AppSettings;

class PopoverViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString recordingState READ recordingStateName NOTIFY recordingStateChanged)
    Q_PROPERTY(QString hotkeyDescription READ hotkeyDescription NOTIFY hotkeyDescriptionChanged)
    Q_PROPERTY(QVariantList recentRows READ recentRows NOTIFY recentEntriesChanged)
    Q_PROPERTY(QVariantList audioDeviceRows READ audioDeviceRows NOTIFY audioDevicesChanged)
    Q_PROPERTY(QString selectedDeviceUID READ selectedDeviceUID NOTIFY selectedDeviceUIDChanged)
    // -1 when the stored device is not in the list: the picker shows no item.
    Q_PROPERTY(int selectedDeviceIndex READ selectedDeviceIndex NOTIFY selectedDeviceIndexChanged)
    Q_PROPERTY(bool showMicWarning READ showMicWarning NOTIFY showMicWarningChanged)
    Q_PROPERTY(bool accessibilityMissing READ accessibilityMissing NOTIFY accessibilityMissingChanged)
    Q_PROPERTY(bool microphoneMissing READ microphoneMissing NOTIFY microphoneMissingChanged)
    // Empty while there is no conflict.
    Q_PROPERTY(QString conflictMessage READ conflictMessage NOTIFY shortcutConflictChanged)
    Q_PROPERTY(QString usageWords READ usageWords NOTIFY usageChanged)
    Q_PROPERTY(QString usageTimeSaved READ usageTimeSaved NOTIFY usageChanged)
    // The on-device model's download while it runs or after it failed; else empty.
    Q_PROPERTY(QString modelStatus READ modelStatus NOTIFY modelStatusChanged)
    // The API key sits in a locked keyring: unread, so dictations go as without
    // a key until the user unlocks it here ("Unlock" calls unlockKeyring).
    Q_PROPERTY(bool keyringLocked READ keyringLocked NOTIFY keyringChanged)
    // An unlock asked for and not yet answered (the keyring's prompt may be up).
    Q_PROPERTY(bool keyringUnlocking READ keyringUnlocking NOTIFY keyringChanged)
    // A banner's settings button found no program to open: what to install. Else empty.
    Q_PROPERTY(QString settingsMissing READ settingsMissing NOTIFY settingsMissingChanged)
    // The idle state line: "Ready" only when a dictation can succeed, else what stops it.
    Q_PROPERTY(QString readinessText READ readinessText NOTIFY readinessTextChanged)
    // "Updates" only where the build names a releases page to open.
    Q_PROPERTY(bool updatesShown READ updatesShown NOTIFY updatesShownChanged)

public:
    using Action = std::function<void()>;

    // Reads the stored microphone choice once, for the initial selection.
    explicit PopoverViewModel(AppSettings& settings, QObject* parent = nullptr);

    RecordingState recordingState() const { return m_recordingState; }
    QString recordingStateName() const { return rawValue(m_recordingState); }
    void setRecordingState(RecordingState state);
    QString hotkeyDescription() const { return m_hotkeyDescription; }
    void setHotkeyDescription(const QString& text);
    QList<HistoryEntry> recentEntries() const { return m_recentEntries; }
    void setRecentEntries(const QList<HistoryEntry>& entries);
    // Entries whose recording is being transcribed again: their rows offer no Retry.
    void setRetryingIds(const QSet<QString>& ids);
    QVariantList recentRows() const;
    QList<AudioInputDevice> audioDevices() const { return m_audioDevices; }
    void setAudioDevices(const QList<AudioInputDevice>& devices);
    QVariantList audioDeviceRows() const;
    QString selectedDeviceUID() const { return m_selectedDeviceUID; }
    void setSelectedDeviceUID(const QString& uid);
    int selectedDeviceIndex() const;
    bool showMicWarning() const { return m_showMicWarning; }
    void setShowMicWarning(bool value);
    bool accessibilityMissing() const { return m_accessibilityMissing; }
    void setAccessibilityMissing(bool value);
    bool microphoneMissing() const { return m_microphoneMissing; }
    void setMicrophoneMissing(bool value);
    std::optional<ShortcutConflict> shortcutConflict() const { return m_shortcutConflict; }
    void setShortcutConflict(const std::optional<ShortcutConflict>& conflict);
    QString conflictMessage() const;
    QString usageWords() const { return m_usageWords; }
    QString usageTimeSaved() const { return m_usageTimeSaved; }
    void setUsage(qint64 wordsThisMonth, const QString& timeSaved);
    QString modelStatus() const { return m_modelStatus; }
    void setModelStatus(const QString& text);
    QString settingsMissing() const { return m_settingsMissing; }
    void setSettingsMissing(const QString& text);
    QString readinessText() const { return m_readinessText; }
    void setReadinessText(const QString& text);
    bool updatesShown() const { return m_updatesShown; }
    void setUpdatesShown(bool shown);
    bool keyringLocked() const;
    bool keyringUnlocking() const { return m_keyringUnlocking; }

    // Wired by the status bar; the unset ones do nothing.
    Action onStartRecording = [] {};
    Action onFixAccessibility = [] {};
    Action onFixMicrophone = [] {};
    Action onStopRecording = [] {};
    Action onOpenSettings = [] {};
    // Settings with the keyboard on the shortcut field; unset: onOpenSettings.
    Action onOpenSettingsAtShortcut;
    Action onCheckUpdates = [] {};
    Action onShowAbout = [] {};
    Action onQuit = [] {};
    Action onShowHistory = [] {};
    std::function<void(const QString& text)> onCopyHistoryItem = [](const QString&) {};
    std::function<void(const HistoryEntry& entry)> onRetryEntry;  // optional
    Action onMicChanged;                                           // optional
    // The microphone banner's "Restart": the launcher starts a fresh engine.
    Action onRestart = [] {};

    // What the view's buttons call.
    Q_INVOKABLE void startRecording() { onStartRecording(); }
    Q_INVOKABLE void stopRecording() { onStopRecording(); }
    Q_INVOKABLE void fixAccessibility() { onFixAccessibility(); }
    Q_INVOKABLE void fixMicrophone() { onFixMicrophone(); }
    Q_INVOKABLE void openSettings() { onOpenSettings(); }
    Q_INVOKABLE void checkUpdates() { onCheckUpdates(); }
    Q_INVOKABLE void showAbout() { onShowAbout(); }
    Q_INVOKABLE void quit() { onQuit(); }
    Q_INVOKABLE void showHistory() { onShowHistory(); }
    Q_INVOKABLE void restart() { onRestart(); }
    // By entry id, from the recent rows; unknown ids (and entries being retried) do nothing.
    Q_INVOKABLE void copyEntry(const QString& id);
    Q_INVOKABLE void retryEntry(const QString& id);
    Q_INVOKABLE bool canRetry() const { return static_cast<bool>(onRetryEntry); }
    // "Fix in Settings": opens Settings and drops the banner until the next check.
    Q_INVOKABLE void fixConflictInSettings();
    // The user picked a microphone in the picker. Only this stores a choice:
    // the list or selection being refreshed never does.
    Q_INVOKABLE void chooseMicrophone(const QString& uid);
    // The user's unlock of the keyring that holds the API key: the keyring may
    // ask for its password; nothing here waits for it.
    Q_INVOKABLE void unlockKeyring();

signals:
    void recordingStateChanged();
    void hotkeyDescriptionChanged();
    void recentEntriesChanged();
    void audioDevicesChanged();
    void selectedDeviceUIDChanged();
    void selectedDeviceIndexChanged();
    void showMicWarningChanged();
    void accessibilityMissingChanged();
    void microphoneMissingChanged();
    void shortcutConflictChanged();
    void usageChanged();
    void modelStatusChanged();
    void readinessTextChanged();
    void settingsMissingChanged();
    void updatesShownChanged();
    void keyringChanged();

private:

    AppSettings& m_settings;
    RecordingState m_recordingState = RecordingState::idle;
    QString m_hotkeyDescription;
    QList<HistoryEntry> m_recentEntries;
    QSet<QString> m_retryingIds;
    QList<AudioInputDevice> m_audioDevices;
    QString m_selectedDeviceUID;
    bool m_showMicWarning = false;
    bool m_accessibilityMissing = false;
    bool m_microphoneMissing = false;
    std::optional<ShortcutConflict> m_shortcutConflict;
    QString m_usageWords = QStringLiteral("0");
    QString m_usageTimeSaved;
    QString m_modelStatus;
    QString m_readinessText = QStringLiteral("Ready");
    QString m_settingsMissing;
    bool m_updatesShown = false;
    bool m_keyringUnlocking = false;
};
