/*
 * Runs the engine's tray side: the status item, the panel that drops from it, and the History and
 * About windows. Parts carries the stores, QML sources and outside callbacks. The constructor
 * creates the status item, wires every popover action through weak pointers, and subscribes to
 * download, history, key-refusal, keyring and key-label signals. Most changes funnel into
 * showReadiness, which rebuilds readiness() from settings, the model and flags stored in the
 * popover view model. It then pushes the state line to the panel, pill, idle tooltip and About.
 * The panel is built at its first opening, and refreshViewModel re-reads everything before each
 * showing.
 */
#include "UI/StatusBar/TrayStatusBarController.h"
#include "UI/Common/WindowRoom.h"

#include "Core/OnDevice/ModelDownloadStatus.h"
#include "Helpers/Account/ProxyResolver.h"
#include "Helpers/Base/BuildConfig.h"
#include "Helpers/Base/DebugLog.h"
#include "Helpers/Updates/Updater.h"
#include "Helpers/Devices/AudioDeviceManager.h"
#include "Helpers/History/ClipboardHistory.h"
#include "Helpers/Secrets/ApiKeyRefusal.h"
#include "Helpers/Settings/AppSettings.h"
#include "Helpers/Telemetry/OrvaneAnalytics.h"
#include "Helpers/Telemetry/UsageTracker.h"
#include "Shared/KeyLabels.h"
#include "UI/About/AboutViewModel.h"
#include "UI/Common/QmlWindow.h"
#include "UI/Common/ShortcutText.h"
#include "UI/History/HistoryViewModel.h"
#include "UI/Settings/SettingsWindowController.h"
#include "UI/StatusBar/LauncherRelaunch.h"
#include "UI/StatusBar/PopoverPanel.h"
#include "UI/StatusBar/PopoverViewModel.h"
#include "UI/StatusBar/TrayIcon.h"
#include "platform/AccessibilityTrust.h"
#include "platform/MicrophoneAuthorization.h"
#include "platform/SettingsPanes.h"
#include "platform/StatusItem.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QCursor>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QPixmap>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QScreen>

namespace {
// Passed to getRecent by both showRecentRows and refreshViewModel, so the panel always lists the
// same number of rows.
constexpr int kRecentEntryCount = 5;
// Nominal sizes: History starts at its size and stays resizable, while About is grown to its
// laid-out content when that is larger.
const QSize kHistorySize(560, 400);
const QSize kAboutSize(320, 380);

} // namespace

void TrayStatusBarController::placeClearOfPill(QWindow& window) const
{
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // With no pillFrame callback, clearOfPill gets an empty rectangle, the same as a hidden pill.
    const QRect pill = m_services.pillFrame ? m_services.pillFrame() : QRect();
    // A window not yet shown often reports no frame, so an assumed title height keeps the
    // clearance from ignoring the title bar.
    const int title = window.frameMargins().top() > 0 ? window.frameMargins().top() : WindowRoom::kAssumedTitleHeight;
    window.setPosition(WindowRoom::centred(WindowRoom::clearOfPill(screen->availableGeometry(), pill, title), window.size()));
}

TrayStatusBarController::Parts TrayStatusBarController::Parts::desktop(QQmlEngine& qml, MenuBarPill& pill,
                                                                   std::function<void(bool)> suppressShortcut)
{
    // Wraps the reference in a getter so both overloads share one body; the QQmlEngine must
    // outlive every Parts made from it.
    return desktop([&qml]() -> QQmlEngine& { return qml; }, pill, std::move(suppressShortcut));
}

TrayStatusBarController::Parts TrayStatusBarController::Parts::desktop(std::function<QQmlEngine&()> qml, MenuBarPill& pill,
                                                                   std::function<void(bool)> suppressShortcut)
{
    // Function-static: every Parts from desktop points at this one device manager, which lives
    // until program exit.
    static AudioDeviceManager devices;
    // Positional, in Parts' field order: the four empty braces are relaunchLauncher,
    // openSettingsWindow, openSettingsAtShortcut and pillFrame, all assigned below.
    Parts services{&AppSettings::shared(), &ClipboardHistory::shared(), &devices, &UsageTracker::shared(), qml,
                      QUrl(QStringLiteral("qrc:/qt/qml/Orvane/Engine/PopoverMenuView.qml")),
                      QUrl(QStringLiteral("qrc:/qt/qml/Orvane/Engine/HistoryView.qml")),
                      QUrl(QStringLiteral("qrc:/qt/qml/Orvane/Engine/AboutView.qml")),
                      QUrl(QStringLiteral("qrc:/orvane/icons/app-icon.svg")),
                      [] { QCoreApplication::quit(); }, {}, {}, {}, {}};
    services.relaunchLauncher = [] {
        // The launcher is found from this engine's own path. A failure is only logged; onRestart
        // terminates the engine either way.
        const auto launcher = LauncherRelaunch::launcherExecutable(QCoreApplication::applicationFilePath());
        if (!launcher)
            debugLog(QStringLiteral("Restart: this engine is not inside the launcher's bundle; start Orvane yourself"));
        else if (!LauncherRelaunch::startAfterDelay(*launcher))
            debugLog(QStringLiteral("Restart: could not start ") + *launcher);
    };
    // One Settings window at a time, kept as long as these services are.
    services.pillFrame = [&pill] { return pill.screenFrame(); };
    services.pillReadiness = [&pill](const QString& line) { pill.showReadiness(line); };
    // `qml` was copied into services above, before this move, so both the panel and Settings still
    // hold the getter. The shared pointer keeps the one Settings controller alive while any copy
    // of these lambdas exists.
    auto settingsWindow = std::make_shared<SettingsWindowController>(SettingsWindowController::Parts::desktop(std::move(qml), pill, std::move(suppressShortcut)));
    services.openSettingsWindow = [settingsWindow](const Action& onSave) { settingsWindow->open(onSave); };
    services.openSettingsAtShortcut = [settingsWindow](const Action& onSave) {
        settingsWindow->open(onSave, SettingsWindowController::Focus::shortcut);
    };
    return services;
}

TrayStatusBarController::TrayStatusBarController(Action onStartRecording, Action onStopRecording,
                                                 Action onSettingsChanged, Parts services, QObject* parent)
    : QObject(parent)
    , m_services(std::move(services))
    , m_onStartRecording(std::move(onStartRecording))
    , m_onStopRecording(std::move(onStopRecording))
    , m_onSettingsChanged(std::move(onSettingsChanged))
    , m_popoverViewModel(std::make_unique<PopoverViewModel>(*m_services.settings))
{
    // Members initialise in declaration order, so m_services is filled before the view model reads
    // its settings. The status item comes first because the connections below call showReadiness,
    // which uses m_statusItem.
    setupStatusItem();
    setupPopover();
    // The download's percentage moves while the panel is open.
    connect(&ModelDownloadStatus::shared(), &ModelDownloadStatus::changed, this, [this] {
        // The line is set first; showReadiness then re-reads the same download state for the
        // readiness text.
        m_popoverViewModel->setModelStatus(ModelDownloadStatus::shared().statusLine());
        showReadiness();
    });
    // So do the recent rows: a retry's text, an entry being retried. Read once a burst of changes is done.
    if (m_services.history)
        connect(m_services.history, &ClipboardHistory::changed, this, [this] { m_recentRows.request(); });
    // The service refused the key, or took one at last.
    connect(&ApiKeyRefusal::shared(), &ApiKeyRefusal::changed, this, [this] { showReadiness(); });
    // A keyring unlocked (or locked) brings the key in or takes it away.
    connect(&m_services.settings->apiKeyKeyringStatus(), &ApiKeyKeyringStatus::lockedChanged, this,
            [this] { showReadiness(); });
    // The shortcut is named by the keyboard layout: another layout, other names.
    connect(&KeyLabels::instance(), &KeyLabels::changed, this, &TrayStatusBarController::shortcutChanged);
}

TrayStatusBarController::~TrayStatusBarController()
{
    // Windows go before the models their views hold.
    m_historyWindow.reset();
    m_aboutWindow.reset();
    // The panel holds a raw pointer to m_popoverViewModel, which, as a member, is destroyed only
    // after this body.
    m_panel.reset();
}

void TrayStatusBarController::updateState(RecordingState state)
{
    m_recordingState = state;
    // The panel sees the new state at once; the icon and tooltip follow, and a return to idle
    // restores the readiness tooltip.
    m_popoverViewModel->setRecordingState(state);
    updateStatusItemIcon();
}

void TrayStatusBarController::showConflictWarning(const std::optional<ShortcutConflict>& conflict)
{
    // Kept in the view model because readiness() reads the conflict back from there.
    m_popoverViewModel->setShortcutConflict(conflict);
    showReadiness();
}

void TrayStatusBarController::showRecentRows()
{
    // Reached only through m_recentRows, whose signal is connected only when a history exists.
    m_popoverViewModel->setRecentEntries(m_services.history->getRecent(kRecentEntryCount));
    m_popoverViewModel->setRetryingIds(m_services.history->retryingIds());
}

void TrayStatusBarController::shortcutChanged()
{
    m_popoverViewModel->setHotkeyDescription(hotkeyDescription());
    // The idle tooltip names the shortcut, so it is rebuilt along with the panel text.
    updateStatusItemIcon();
}

void TrayStatusBarController::setupStatusItem()
{
    m_statusItem = StatusItem::create(QStringLiteral("Open Orvane"));
    m_statusItem->setIcon(TrayIcon::icon(false));
    m_statusItem->setToolTip(QStringLiteral("Orvane - Ready"));
    QPointer<TrayStatusBarController> self(this);
    // The weak pointer turns an activation that arrives after the controller is gone into a no-op.
    m_statusItem->setOnActivated([self] {
        if (self)
            self->togglePopover();
    });
    m_statusItem->show();
    // The item stays shown; only the warning is logged when no tray exists yet.
    if (!StatusItem::isTrayAvailable())
        debugLog(QStringLiteral("No status area on this desktop: the tray icon waits until one appears"));
}

void TrayStatusBarController::setupPopover()
{
    PopoverViewModel& vm = *m_popoverViewModel;
    QPointer<TrayStatusBarController> self(this);
    // Each action holds the controller weakly; `closing` ones close the panel first.
    auto wire = [self](bool closing, auto work) {
        return [self, closing, work] {
            if (!self)
                return;
            if (closing)
                self->closePopover();
            work(*self);
        };
    };
    using C = TrayStatusBarController;
    vm.onStartRecording = wire(true, [](C& c) { c.m_onStartRecording(); });
    vm.onStopRecording = wire(true, [](C& c) { c.m_onStopRecording(); });
    vm.onOpenSettings = wire(true, [](C& c) { c.openSettings(); });
    vm.onOpenSettingsAtShortcut = wire(true, [](C& c) { c.openSettings(true); });
    vm.onCheckUpdates = wire(true, [](C& c) {
        if (c.m_updaterController)
            c.m_updaterController->checkForUpdates();
    });
    vm.onShowAbout = wire(true, [](C& c) { c.showAbout(); });
    // Quit skips closing the panel, since terminate ends the engine.
    vm.onQuit = wire(false, [](C& c) { c.m_services.terminate(); });
    // A settings button that finds nothing to open says so in the panel, with what to install.
    const auto openPane = [](C& c, SettingsPanes::Pane pane) {
        const bool opened = SettingsPanes::shared().open(pane);
        const QString missing = opened ? QString() : SettingsPanes::missingProgramMessage(pane);
        if (!opened)
            debugLog(missing);
        c.m_popoverViewModel->setSettingsMissing(missing);
    };
    // The fix buttons keep the panel open so the missing-program message set by openPane can
    // appear in it.
    vm.onFixAccessibility = wire(false, [openPane](C& c) {
        // X11 has no grant to offer; the desktop's accessibility settings are the nearest thing.
        AccessibilityTrust::shared().isProcessTrustedWithPrompt();
        openPane(c, SettingsPanes::Pane::accessibility);
    });
    vm.onFixMicrophone = wire(false, [openPane](C& c) { openPane(c, SettingsPanes::Pane::sound); });
    vm.onShowHistory = wire(true, [](C& c) { c.openHistoryWindow(false); });
    // Actions that take an argument are wired by hand, with the same weak-pointer check as `wire`.
    vm.onCopyHistoryItem = [self](const QString& text) {
        if (self)
            self->copyToClipboard(text);
    };
    vm.onRetryEntry = [self](const HistoryEntry& entry) {
        if (!self)
            return;
        // The panel closes before the retry starts, matching the other closing actions.
        self->closePopover();
        self->retry(entry);
    };
    vm.onMicChanged = wire(false, [](C& c) { c.m_onSettingsChanged(); });
    vm.onRestart = wire(false, [](C& c) {
        if (c.m_services.relaunchLauncher)
            c.m_services.relaunchLauncher();
        // Runs even when there is no relaunch callback or the launcher failed to start, so Restart
        // always ends this engine.
        c.m_services.terminate();
    });
}

// Built at the first opening, not at start-up: an engine whose panel is never
// opened does not hold its window, its controls and their drawing.
PopoverPanel& TrayStatusBarController::panel()
{
    if (!m_panel) {
        m_panel = std::make_unique<PopoverPanel>(m_services.qml(), m_services.popoverView, m_popoverViewModel.get());
        // Losing focus closes the panel through closePopover, the same path as the other closing
        // actions.
        connect(m_panel.get(), &PopoverPanel::deactivated, this, [this] { closePopover(); });
    }
    return *m_panel;
}

void TrayStatusBarController::togglePopover()
{
    // The first activation builds the panel via panel(). An activation arriving just after the
    // panel closed through deactivation leaves it closed instead of reopening it.
    if (panel().isVisible())
        closePopover();
    else if (!panel().justClosedByDeactivation())
        showPanel();
}

void TrayStatusBarController::openPanel()
{
    if (!panel().isVisible())
        showPanel();
}

void TrayStatusBarController::showPanel()
{
    // Refreshed before showing, so each opening shows current rows, permissions, devices and
    // readiness.
    refreshViewModel();
    OrvaneAnalytics::logEvent(QStringLiteral("menu_opened"));

    // The tray's rectangle for the icon where it tells, else where the user clicked.
    const QRect anchor = m_statusItem->geometry().value_or(QRect(QCursor::pos(), QSize(1, 1)));
    QScreen* screen = QGuiApplication::screenAt(anchor.center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    // Nothing shows if the panel's window could not be created.
    if (!screen || !panel().exists())
        return;
    panel().showUnder(anchor, screen->availableGeometry());
}

void TrayStatusBarController::closePopover()
{
    // Does not call panel(), so closing never builds a panel that was never opened.
    if (m_panel)
        m_panel->close();
}

void TrayStatusBarController::setUpdaterController(Updater* updater)
{
    m_updaterController = updater;
    // The updates entry appears only with an updater that has a releases page; onCheckUpdates
    // still checks for a null updater.
    m_popoverViewModel->setUpdatesShown(updater && updater->hasReleasesPage());
}

void TrayStatusBarController::refreshViewModel()
{
    PopoverViewModel& vm = *m_popoverViewModel;
    AppSettings& settings = *m_services.settings;
    vm.setRecentEntries(m_services.history->getRecent(kRecentEntryCount));
    vm.setRetryingIds(m_services.history->retryingIds());
    vm.setSettingsMissing(QString()); // said once, after its button
    vm.setHotkeyDescription(hotkeyDescription());
    vm.setRecordingState(m_recordingState);
    vm.setShowMicWarning(settings.microphoneError());
    // Permissions are read only here, at each opening; readiness() uses these stored flags until
    // the next opening.
    vm.setAccessibilityMissing(!AccessibilityTrust::shared().isProcessTrusted());
    vm.setMicrophoneMissing(MicrophoneAuthorization::shared().authorizationStatus()
                            != MicrophoneAuthorization::Status::authorized);
    // A keyring unlocked elsewhere since (the desktop's own unlock): read the
    // key again, still without a prompt, off this thread; the banner follows.
    if (settings.apiKeyKeyringLocked())
        settings.loadApiKey();
    // The entry with an empty id stands for the system default. If the default device is named
    // "USB Mic", that entry becomes systemDefaultName() followed by " (USB Mic)". Only the first
    // such entry is renamed, and with no default name none are.
    QList<AudioInputDevice> devices = m_services.devices->getInputDevices();
    if (const auto defaultName = m_services.devices->getDefaultInputDeviceName()) {
        for (AudioInputDevice& device : devices) {
            if (device.id.isEmpty()) {
                device.name = AudioDeviceManager::systemDefaultName() + QStringLiteral(" (") + *defaultName
                    + QStringLiteral(")");
                break;
            }
        }
    }
    vm.setAudioDevices(devices);
    vm.setSelectedDeviceUID(settings.audioInputDeviceUID());
    UsageTracker& usage = *m_services.usage;
    vm.setUsage(usage.wordsThisMonth(), usage.timeSavedFormatted());
    vm.setModelStatus(ModelDownloadStatus::shared().statusLine());
    // Last, because readiness() reads the permission flags just written above.
    showReadiness();
}

void TrayStatusBarController::openSettings(bool atShortcut)
{
    // Without the shortcut variant, or when not asked for it, this falls back to
    // openSettingsWindow.
    const auto& open = atShortcut && m_services.openSettingsAtShortcut ? m_services.openSettingsAtShortcut
                                                                       : m_services.openSettingsWindow;
    if (!open) {
        debugLog(QStringLiteral("Settings window is not in this build yet"));
        return;
    }
    QPointer<TrayStatusBarController> self(this);
    // The save callback may run after the controller is gone, so each step checks `self`.
    open([self] {
        if (self && self->m_onSettingsChanged)
            self->m_onSettingsChanged();
        // A key, the fallback or the mode may have changed what a dictation needs.
        if (self)
            self->showReadiness();
    });
}

void TrayStatusBarController::openHistoryWindow(bool filterFailed)
{
    // Only a visible, unfiltered window is reused. A filtered request, or a window that was
    // closed, gets a fresh model and window.
    if (m_historyWindow && m_historyWindow->isVisible() && !filterFailed) {
        activateAndShowWindow(m_historyWindow.get());
        return;
    }
    QPointer<TrayStatusBarController> self(this);
    auto viewModel = std::make_unique<HistoryViewModel>(
        *m_services.history, filterFailed,
        [self](const QString& text) {
            if (self)
                self->copyToClipboard(text);
        },
        [self](const HistoryEntry& entry) {
            if (self)
                self->retry(entry);
        });
    auto window = makeWindow(m_services.historyView, viewModel.get(), viewModel->title(), kHistorySize, true);
    // The earlier window (a filtered one was asked for) goes with its model.
    m_historyWindow = std::move(window);
    m_historyViewModel = std::move(viewModel);
    if (m_historyWindow)
        placeClearOfPill(*m_historyWindow);
    activateAndShowWindow(m_historyWindow.get());
}

void TrayStatusBarController::showAbout()
{
    // About is built once and then only raised again.
    if (!m_aboutWindow) {
        AboutViewModel::Build build{BuildConfig::version(), BuildConfig::buildNumber()};
        // The icon URL is passed only when the application has a window icon; otherwise About gets
        // an empty URL.
        const QUrl icon = QGuiApplication::windowIcon().isNull() ? QUrl() : m_services.appIcon;
        m_aboutViewModel = std::make_unique<AboutViewModel>(*m_services.settings, build, icon);
        m_aboutViewModel->onOpenLink = [](const QUrl& url) { QDesktopServices::openUrl(url); };
        // Run after the model exists, because showReadiness touches About only when
        // m_aboutViewModel is set.
        showReadiness(); // the shortcut's tip says whether it works now
        m_aboutWindow = makeWindow(m_services.aboutView, m_aboutViewModel.get(), QStringLiteral("About Orvane"),
                                   kAboutSize, false);
        if (m_aboutWindow)
            placeClearOfPill(*m_aboutWindow);
    }
    activateAndShowWindow(m_aboutWindow.get());
}

void TrayStatusBarController::updateStatusItemIcon()
{
    // Red only while recording; processing uses the idle picture.
    m_statusItem->setIcon(TrayIcon::icon(m_recordingState == RecordingState::recording));
    switch (m_recordingState) {
    case RecordingState::idle:
        // The idle tooltip comes from readiness, not from a fixed text.
        showReadiness();
        break;
    case RecordingState::recording:
        m_statusItem->setToolTip(QStringLiteral("Orvane - Recording..."));
        break;
    case RecordingState::processing:
        m_statusItem->setToolTip(QStringLiteral("Orvane - Processing..."));
        break;
    }
}

DictationReadiness::Readiness TrayStatusBarController::readiness() const
{
    using DictationReadiness::OnDeviceModel;
    const AppSettings& settings = *m_services.settings;
    const ModelDownloadStatus& model = ModelDownloadStatus::shared();
    const ModelDownloadStatus::Snapshot download = model.snapshot();
    DictationReadiness::Inputs in;
    in.usesProxy = settings.usesProxy();
    in.proxyUnreachable = ProxyResolver::cloudUnreachable();
    in.apiKeySaved = !settings.apiKey().isEmpty();
    // Refusal is checked against the current key, so saving a different key leaves it unrefused.
    in.apiKeyRefused = ApiKeyRefusal::shared().isRefused(settings.apiKey());
    in.keyringLocked = settings.apiKeyKeyringLocked();
    in.devMode = settings.offersKeyAndMode();
    in.transcriptionMode = settings.transcriptionMode();
    in.localFallbackEnabled = settings.localFallbackEnabled();
    // A download carries its progress text. A failure makes the model unavailable. With no
    // download, the model is loading or ready depending on isLoading().
    switch (download.phase) {
    case ModelDownloadStatus::Phase::downloading:
        in.onDeviceModel = OnDeviceModel::downloading;
        in.modelProgress = model.dictationMessage();
        break;
    case ModelDownloadStatus::Phase::failed: in.onDeviceModel = OnDeviceModel::unavailable; break;
    case ModelDownloadStatus::Phase::none:
        in.onDeviceModel = model.isLoading() ? OnDeviceModel::loading : OnDeviceModel::ready;
        break;
    }
    // These three come from the view model, as last set by showConflictWarning and
    // refreshViewModel.
    in.conflict = m_popoverViewModel->shortcutConflict();
    in.microphoneMissing = m_popoverViewModel->microphoneMissing();
    in.accessibilityMissing = m_popoverViewModel->accessibilityMissing();
    return DictationReadiness::evaluate(in);
}

void TrayStatusBarController::showReadiness()
{
    const DictationReadiness::Readiness now = readiness();
    const QString shortcut = hotkeyDescription();
    m_popoverViewModel->setReadinessText(now.stateLine());
    if (m_services.pillReadiness)
        m_services.pillReadiness(now.stateLine());
    // The tooltip is replaced only when idle, so the recording and processing tooltips stay until
    // updateState returns to idle.
    if (m_recordingState == RecordingState::idle)
        m_statusItem->setToolTip(now.tooltip(shortcut));
    if (m_aboutViewModel)
        m_aboutViewModel->setShortcutTip(m_services.settings->hotkeyKeyCode(), m_services.settings->hotkeyModifiers(),
                                          now.shortcutTipDetail());
}

void TrayStatusBarController::activateAndShowWindow(QWindow* window)
{
    if (!window)
        return;
    // Show, raise, then ask for focus; a null window from a failed makeWindow is ignored above.
    window->show();
    window->raise();
    window->requestActivate();
}

QString TrayStatusBarController::hotkeyDescription() const { return shortcutText(*m_services.settings); }

void TrayStatusBarController::copyToClipboard(const QString& text)
{
    // Without a clipboard, the text is dropped silently.
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        clipboard->setText(text, QClipboard::Clipboard);
}

void TrayStatusBarController::retry(const HistoryEntry& entry)
{
    // Retries only entries with an audio file, and only once setOnRetryTranscription has supplied
    // an action; otherwise nothing happens.
    if (entry.audioFile && m_onRetryTranscription)
        m_onRetryTranscription(*entry.audioFile, entry.id);
}

std::unique_ptr<QQuickWindow> TrayStatusBarController::makeWindow(const QUrl& view, QObject* viewModel,
                                                                 const QString& title, const QSize& size,
                                                                 bool resizable)
{
    auto window = createQmlWindow(m_services.qml(), view, viewModel);
    // Callers treat a null window as failure: they skip placement, and activateAndShowWindow
    // ignores it.
    if (!window)
        return nullptr;
    window->setTitle(title);
    if (resizable) {
        // A resizable window gets the nominal size with no minimum or maximum.
        window->resize(size);
        return window;
    }
    // A fixed window is never smaller than its content: the desktop's fonts
    // may need more room than the nominal size.
    window->setFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    // Laying out first makes size() reflect the content. A nominal 320x380 with content needing
    // 340x360 becomes 340x380, then is pinned by equal minimum and maximum.
    layOutNow(*window);
    const QSize fixed = size.expandedTo(window->size());
    window->resize(fixed);
    window->setMinimumSize(fixed);
    window->setMaximumSize(fixed);
    return window;
}
