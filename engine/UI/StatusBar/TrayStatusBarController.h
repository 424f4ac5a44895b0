#pragma once
// The engine's presence in the desktop's status area: the status item with
// its state tooltip, the panel that drops from it hosting the popover, and
// the History and About windows the popover opens. Every popover action is
// wired here. One instance, made by the application delegate at start-up;
// main thread only.

#include "Core/Common/DictationReadiness.h"
#include "Core/Common/RecordingFeedback.h"
#include "Shared/QueuedOnce.h"

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QUrl>
#include <functional>
#include <memory>

class AppSettings;
class AudioDeviceManager;
class ClipboardHistory;
class HistoryViewModel;
struct HistoryEntry;
class AboutViewModel;
class PopoverPanel;
class PopoverViewModel;
class QQmlEngine;
class QQuickWindow;
class QWindow;
class StatusItem;
class UsageTracker;

class TrayStatusBarController : public QObject, public StatusBarController {
    Q_OBJECT
public:
    // What the status bar reads and what it does outside its own windows.
    struct Parts {
        AppSettings* settings;
        ClipboardHistory* history;
        const AudioDeviceManager* devices;
        UsageTracker* usage;
        // The QML engine of the engine's windows (not owned), asked for when
        // the first of them opens.
        std::function<QQmlEngine&()> qml;
        QUrl popoverView;
        QUrl historyView;
        QUrl aboutView;
        QUrl appIcon;
        // Ends the engine (the popover's Quit, and after a relaunch).
        std::function<void()> terminate;
        // Starts the launcher, which starts a fresh engine.
        std::function<void()> relaunchLauncher;
        // Shows the Settings window; a save there runs `onSave` (the engine
        // re-reads its settings). Unset: the Settings action only logs.
        std::function<void(const Action& onSave)> openSettingsWindow;
        // The same with the keyboard on the shortcut field (the clash banner's
        // "Fix in Settings"). Unset: as openSettingsWindow.
        std::function<void(const Action& onSave)> openSettingsAtShortcut;
        // Where the pill is (null while hidden): History and About open clear of it.
        std::function<QRect()> pillFrame;
        // The idle state line for the pill too, so it tells what the panel says.
        std::function<void(const QString&)> pillReadiness;

        // The engine's own stores and views, Settings showing and hiding
        // `pill` and setting the engine's shortcut aside through
        // `suppressShortcut` while a field records; quitting ends the application.
        static Parts desktop(std::function<QQmlEngine&()> qml, MenuBarPill& pill, std::function<void(bool)> suppressShortcut);
        static Parts desktop(QQmlEngine& qml, MenuBarPill& pill, std::function<void(bool)> suppressShortcut);
    };

    TrayStatusBarController(Action onStartRecording, Action onStopRecording, Action onSettingsChanged,
                            Parts services, QObject* parent = nullptr);
    ~TrayStatusBarController() override;

    void setUpdaterController(Updater* updater) override;
    void setOnRetryTranscription(RetryAction action) override { m_onRetryTranscription = std::move(action); }
    void updateState(RecordingState state) override;
    void showConflictWarning(const std::optional<ShortcutConflict>& conflict) override;
    void shortcutChanged() override;
    void openPanel() override;

    // The status item's activation: opens the panel, or closes an open one.
    void togglePopover();

    StatusItem& statusItem() { return *m_statusItem; }
    PopoverPanel& panel();
    PopoverViewModel& popoverViewModel() { return *m_popoverViewModel; }
    QQuickWindow* historyWindow() const { return m_historyWindow.get(); }
    QQuickWindow* aboutWindow() const { return m_aboutWindow.get(); }

private:
    void setupStatusItem();
    void setupPopover();
    void showPanel();
    void closePopover();
    // Centres `window` on the main screen, clear of the pill.
    void placeClearOfPill(QWindow& window) const;
    void refreshViewModel();
    // The recent rows follow the history, read once a burst of changes is done.
    void showRecentRows();
    void openSettings(bool atShortcut = false);
    void openHistoryWindow(bool filterFailed);
    void showAbout();
    void updateStatusItemIcon();
    // Whether a dictation can succeed now, from the settings, the model, the
    // last conflict check and the permissions of the last opening.
    DictationReadiness::Readiness readiness() const;
    // The state line, the idle tooltip and About's shortcut tip, from readiness().
    void showReadiness();
    void activateAndShowWindow(QWindow* window);
    QString hotkeyDescription() const;
    void copyToClipboard(const QString& text);
    void retry(const HistoryEntry& entry);
    std::unique_ptr<QQuickWindow> makeWindow(const QUrl& view, QObject* viewModel, const QString& title,
                                           const QSize& size, bool resizable);

    Parts m_services;
    const Action m_onStartRecording;
    const Action m_onStopRecording;
    const Action m_onSettingsChanged;
    Updater* m_updaterController = nullptr;
    RetryAction m_onRetryTranscription;
    RecordingState m_recordingState = RecordingState::idle;
    QueuedOnce m_recentRows{this, [this] { showRecentRows(); }};

    std::unique_ptr<StatusItem> m_statusItem;
    std::unique_ptr<PopoverViewModel> m_popoverViewModel;
    std::unique_ptr<PopoverPanel> m_panel;
    std::unique_ptr<HistoryViewModel> m_historyViewModel;
    std::unique_ptr<QQuickWindow> m_historyWindow;
    std::unique_ptr<AboutViewModel> m_aboutViewModel;
    std::unique_ptr<QQuickWindow> m_aboutWindow;
};
