#include "App/AppDelegate.h"

#include "Core/Common/TranscriptionRules.h"
#include "Helpers/Base/DebugLog.h"
#include "Helpers/Updates/Updater.h"
#include "Helpers/Settings/AppSettings.h"
#include "Helpers/Telemetry/OrvaneAnalytics.h"
#include "Helpers/Telemetry/UsageTracker.h"
#include "Shared/BundleIdentifiers.h"
#include "Shared/OrvaneNotification.h"
#include "Shared/PeerText.h"
#include "Shared/SharedSettingsKeys.h"
#include "UI/Common/Appearance.h"
#include "UI/Indicator/FallbackNotice.h"
#include "UI/StatusBar/LauncherRelaunch.h"
#include "platform/dbus/PortalColorScheme.h"
#include "platform/dbus/FreedesktopNotifications.h"
#include "platform/SessionBus.h"
#include "platform/StartGate.h"

#include <QCoreApplication>
#include <QFileInfo>

QStringList launcherCommandNames() { return OrvaneNotification::toEngine(); }

namespace {
// The launcher of the bundle this engine runs from; test programs that play the
// launcher name themselves through ORVANE_TEST_LAUNCHER_EXECUTABLE.
QStringList trustedLauncherExecutables()
{
    QStringList executables;
    if (const auto launcher = LauncherRelaunch::launcherExecutable(QCoreApplication::applicationFilePath()))
        executables.append(*launcher);
    const QString standIn = qEnvironmentVariable("ORVANE_TEST_LAUNCHER_EXECUTABLE");
    if (!standIn.isEmpty())
        executables.append(standIn);
    return executables;
}
} // namespace

AppDelegate::AppDelegate(EngineServices& services, MenuBarPill& pill, FloatingIndicator& indicator,
                         StatusBarFactory statusBarFactory, QObject* parent)
    : QObject(parent)
    , m_services(services)
    , m_pill(pill)
    , m_indicator(indicator)
    , m_statusBarFactory(std::move(statusBarFactory))
    , m_usageMilestones(AppSettings::shared().defaults(), UsageTracker::shared(), Scheduler::shared(),
                        [&services](const QString& identifier, const QString& title, const QString& body) {
                            services.showDesktopNotification(identifier, title, body);
                        })
    , m_refusedNotices(Scheduler::shared())
{
}

AppDelegate::~AppDelegate() = default;

QString AppDelegate::duplicateLine(uint runningPid)
{
    return QStringLiteral("Another OrvaneEngine instance already running (PID %1) — quitting duplicate").arg(runningPid);
}

bool AppDelegate::applicationDidFinishLaunching()
{
    // 1. One engine per session: the lock and the bus name settle a race between two starts.
    const BusNameClaim claim = m_services.claimSingleInstance();
    if (!claim.claimed && claim.ownerPid) {
        // The running engine owns debug.log: append, never start a fresh one.
        if (!claim.error.isEmpty())
            DebugLog::appendToRunningLog(QStringLiteral("Single-instance check: %1").arg(claim.error));
        DebugLog::appendToRunningLog(duplicateLine(*claim.ownerPid));
        emit terminateRequested();
        return false;
    }

    debugLog(QStringLiteral("OrvaneEngine starting..."));
    // The requests of the steps below go out once the engine is ready.
    StartGate::close();
    if (!claim.claimed)
        debugLog(QStringLiteral("Single-instance check unavailable (%1); continuing").arg(claim.error));
    else if (!claim.error.isEmpty())
        debugLog(QStringLiteral("Single-instance check: %1").arg(claim.error));
    // Its keychain read runs while the steps before step 8 do; step 8 then finds it built.
    m_services.prepareDeviceToken();

    // 3-4. Theme and appearance come from the settings store from here on.
    AppSettings& settings = AppSettings::shared();
    OrvaneTheme::setProvider(&settings);
    followDesktopColorScheme();
    applyAppAppearance(OrvaneTheme::provider().resolvedAppearance());

    // 5. The checks below set these again when the permissions are held.
    settings.defaults().remove(SharedSettingsKeys::accessibilityGranted);
    settings.defaults().remove(SharedSettingsKeys::microphoneGranted);
    settings.defaults().synchronize();

    // 6. Both return at once and work in the background.
    m_services.logVPNStatus();
    m_services.checkProxyConnectivity();

    debugLog(QStringLiteral("Setting up status bar..."));
    setupStatusBar();
    debugLog(QStringLiteral("Status bar setup complete"));

    m_services.registerDeviceToken([](const std::optional<QString>& token) {
        if (token && !token->isEmpty())
            debugLog(QStringLiteral("Device token ready: ") + token->left(8) + QStringLiteral("..."));
        else
            debugLog(QStringLiteral("Device token registration deferred (will use app token)"));
    });

    debugLog(QStringLiteral("Setting up recording controller..."));
    setupRecordingController();

    m_services.startAudioDeviceListener();

    debugLog(QStringLiteral("Recording controller setup complete"));
    debugLog(QStringLiteral("Checking permissions (handled by launcher)..."));
    checkPermissions();
    debugLog(QStringLiteral("Permission check complete"));

    // How the start went (listening, without the toggle shortcut, or waiting
    // for the display) is said by the listener itself, once.
    debugLog(QStringLiteral("Setting up hotkey listener..."));
    startHotkeyListener();

    m_updaterController = std::make_unique<Updater>(QString());
    m_updaterController->start();
    if (m_statusBarController)
        m_statusBarController->setUpdaterController(m_updaterController.get());
    debugLog(QStringLiteral("Updater initialized (direct distribution: updates are checked on the releases page)"));

    requestNotificationPermission();

    m_services.preloadOnDeviceModel();

    m_services.logMetricsSummary();
    m_services.startMetricsFlushTimer();

    m_services.cleanupExpiredRecordings();
    m_services.cleanupOrphanedRecordings();

    m_launcherObserver = new NoticeObserver(this);
    // Anyone on the session bus can send these: only the launcher's count.
    m_launcherObserver->acceptOnlyFrom(QString::fromLatin1(BundleId::launcher));
    connect(m_launcherObserver, &NoticeObserver::noticeReceived, this, &AppDelegate::handleLauncherNotice);
    // The launcher quits after starting the engine: any program could take its
    // name then, so the sender must also run the launcher of this bundle.
    m_launcherObserver->requireSenderExecutable(trustedLauncherExecutables());
    // Any program on the bus can send these as fast as it likes: logged within a budget.
    connect(m_launcherObserver, &NoticeObserver::noticeRejected, this, [this](const QString& name, const QString& sender) {
        m_refusedNotices.notFromLauncher(name, sender);
    });
    // A launcher that dies on its test step never sends exitTestMode: the
    // next real dictation would be taken for a test and never pasted.
    connect(m_launcherObserver, &NoticeObserver::requiredSenderLeft, this, [this] {
        debugLog(QStringLiteral("Launcher left the session bus — disarming test mode"));
        if (m_recordingController)
            m_recordingController->setTestModeArmed(false);
    });
    connect(m_launcherObserver, &NoticeObserver::noticeMalformed, this,
            [this](const QString& name, const QString& sender, const QString& signature) {
                m_refusedNotices.malformed(name, sender, signature);
            });
    for (const QString& name : m_launcherObserver->observe(launcherCommandNames()))
        debugLog(QStringLiteral("Could not observe %1 on the session bus").arg(name));

    debugLog(QStringLiteral("OrvaneEngine ready!"));
    StartGate::open();

    m_pill.updateMicName();
    if (settings.showVisualFeedback())
        m_pill.show();

    // No Edit menu: text fields on Linux take the standard editing shortcuts themselves.
    m_started = true;
    return true;
}

// "system" appearance: the desktop portal's light/dark preference, followed live.
void AppDelegate::followDesktopColorScheme()
{
    m_colorScheme = new PortalColorScheme(QDBusConnection::sessionBus(), this);
    QPointer<PortalColorScheme> scheme(m_colorScheme);
    OrvaneTheme::setSystemDarkQuery([scheme] { return scheme ? scheme->prefersDark() : true; });
    connect(m_colorScheme, &PortalColorScheme::changed, this, [] {
        if (OrvaneTheme::provider().resolvedAppearance() == AppAppearanceMode::system)
            applyAppAppearance(AppAppearanceMode::system);
    });
}

void AppDelegate::setupStatusBar()
{
    QPointer<AppDelegate> self(this);
    auto withController = [self](auto action) {
        return [self, action] {
            if (self && self->m_recordingController)
                action(*self->m_recordingController);
        };
    };
    m_statusBarController = m_statusBarFactory(
        withController([](RecordingControllerInterface& c) { c.startRecording(); }),
        withController([](RecordingControllerInterface& c) { c.stopRecording(); }),
        [self] {
            if (self)
                self->applySavedSettings();
        },
        [self](bool suppress) {
            if (self)
                self->setSuppressShortcutForRecorder(suppress);
        });
}

void AppDelegate::setSuppressShortcutForRecorder(bool value)
{
    if (m_recordingController)
        m_recordingController->setSuppressShortcutForRecorder(value);
}

bool AppDelegate::holdsShortcutCombination(quint16 keyCode, quint64 modifiers) const
{
    return m_recordingController && m_recordingController->holdsShortcutCombination(keyCode, modifiers);
}

// A save in Settings (or a new microphone in the popover): everything is read
// again, and a new shortcut is checked for clashes as at start, so the banner
// and the tooltip tell the truth about the shortcut now in effect.
void AppDelegate::applySavedSettings()
{
    if (!m_recordingController)
        return;
    m_recordingController->reloadSettings();
    // A route that now reaches the on-device model has it loaded before its first dictation.
    m_services.preloadOnDeviceModel();
    if (!takeShortcutFromSettings())
        return;
    m_services.checkShortcutConflicts(*this);
    if (m_statusBarController)
        m_statusBarController->shortcutChanged();
}

void AppDelegate::setupRecordingController()
{
    m_recordingController = m_services.makeRecordingController(*this);
    QPointer<AppDelegate> self(this);
    if (m_statusBarController) {
        m_statusBarController->setOnRetryTranscription([self](const QString& file, const QString& id) {
            if (self && self->m_recordingController)
                self->m_recordingController->retryTranscription(file, id);
        });
    }
    m_pill.setOnStartRecording([self] {
        if (self && self->m_recordingController)
            self->m_recordingController->startRecording();
    });
    // A click on the pill stops a recording; during processing it does
    // nothing, so an accidental click never throws a dictation away (only
    // the shortcut cancels one).
    m_pill.setOnStopRecording([self] {
        if (self && self->m_recordingController && self->m_recordingController->state() == RecordingState::recording)
            self->m_recordingController->stopRecording();
    });
}

void AppDelegate::relaunchThroughLauncher()
{
    // Quitting without a launcher to start a fresh engine would leave the user with none.
    const auto launcher = LauncherRelaunch::launcherExecutable(QCoreApplication::applicationFilePath());
    if (!launcher || !QFileInfo(*launcher).isExecutable()) {
        debugLog(QStringLiteral("Relaunch: no launcher next to this engine; staying up"));
        return;
    }
    if (!LauncherRelaunch::startAfterDelay(*launcher)) {
        debugLog(QStringLiteral("Relaunch: could not start ") + *launcher);
        return;
    }
    debugLog(QStringLiteral("Relaunch: the launcher starts in 1 s; quitting"));
    emit terminateRequested();
}

void AppDelegate::checkPermissions() { m_services.checkPermissions(*this); }

void AppDelegate::startHotkeyListener() { m_services.startHotkeyListener(*this); }

void AppDelegate::requestNotificationPermission()
{
    using FreedesktopNotifications::Authorization;
    // A desktop notice service needs no per-application grant: it is there or not.
    const Authorization status = FreedesktopNotifications::authorizationStatus();
    if (status != Authorization::notDetermined) {
        debugLog(QStringLiteral("Notification permission already ")
                + (status == Authorization::authorized ? QStringLiteral("granted") : QStringLiteral("denied")));
    }
}

void AppDelegate::handleLauncherNotice(const QString& name, const QString& object, const QVariantMap& userInfo)
{
    using namespace OrvaneNotification;
    if (name == testRecord)
        handleTestRecord();
    else if (name == testStop)
        handleTestStop();
    else if (name == onboardingStep)
        handleOnboardingStep(object, userInfo);
    else if (name == verifyShortcut)
        handleVerifyShortcut();
    else if (name == settingsChanged)
        handleSettingsChanged();
    else if (name == enterTestMode)
        handleEnterTestMode();
    else if (name == exitTestMode)
        handleExitTestMode();
}

// The launcher waits for a fresh result: an old one must not be read as it.
void AppDelegate::removeTestResults()
{
    Defaults& defaults = AppSettings::shared().defaults();
    defaults.remove(SharedSettingsKeys::testTranscriptionResult);
    defaults.remove(SharedSettingsKeys::testTranscriptionRaw);
    defaults.synchronize();
}

void AppDelegate::handleTestRecord()
{
    debugLog(QStringLiteral("Received test record notification from onboarding"));
    removeTestResults();
    if (m_recordingController)
        m_recordingController->startTestRecording();
}

void AppDelegate::handleTestStop()
{
    debugLog(QStringLiteral("Received test stop notification from onboarding"));
    if (m_recordingController)
        m_recordingController->stopTestRecording();
}

void AppDelegate::handleOnboardingStep(const QString& object, const QVariantMap& userInfo)
{
    // The bus always carries an object text: an empty one is no title.
    // Any program on the bus may send it: bounded and on one line where it is logged.
    const QString title = object.isEmpty() ? QStringLiteral("unknown") : PeerText::clean(object);
    int step = 0;
    const QVariant raw = userInfo.value(OrvaneNotification::stepKey);
    switch (raw.typeId()) {
    case QMetaType::Int: case QMetaType::UInt: case QMetaType::LongLong: case QMetaType::ULongLong:
    case QMetaType::Short: case QMetaType::UShort:
        step = raw.toInt();
        break;
    default:
        break; // absent or not an integer
    }
    debugLog(QStringLiteral("Onboarding step: %1 (%2)").arg(title).arg(step));
    OrvaneAnalytics::onboardingStep(step, title);
    if (step == 0 && m_recordingController)
        m_recordingController->prewarmForOnboarding();
}

void AppDelegate::handleVerifyShortcut()
{
    debugLog(QStringLiteral("Received verify shortcut notification from onboarding"));
    AppSettings& settings = AppSettings::shared();
    settings.defaults().remove(AppSettings::kShortcutVerifiedKey);
    settings.defaults().synchronize();
    // Key code 0 is the A key: only a missing key means nothing was stored.
    if (settings.defaults().hasStoredValue(SharedSettingsKeys::hotkeyKeyCode)) {
        const quint16 code = settings.hotkeyKeyCode();
        const quint64 modifiers = settings.hotkeyModifiers();
        debugLog(QStringLiteral("Verify shortcut: code=%1 mods=%2").arg(code).arg(modifiers));
        activeHotkeyCode = code;
        activeHotkeyModifiers = modifiers;
    }
    if (m_recordingController) {
        m_recordingController->setShortcutTestMode(true);
        debugLog(QStringLiteral("Shortcut test mode enabled"));
        m_recordingController->reloadSettings();
    }
}

void AppDelegate::handleSettingsChanged()
{
    debugLog(QStringLiteral("Received settingsChanged notification"));
    reloadHotkeyFromPlist();
}

void AppDelegate::reloadHotkeyFromPlist()
{
    AppSettings::shared().defaults().synchronize();
    m_services.preloadOnDeviceModel();
    if (!takeShortcutFromSettings())
        return;
    if (m_recordingController)
        m_recordingController->reloadSettings();
    debugLog(QStringLiteral("Settings reloaded"));
    m_services.checkShortcutConflicts(*this);
    if (m_statusBarController)
        m_statusBarController->shortcutChanged();
}

bool AppDelegate::takeShortcutFromSettings()
{
    AppSettings& settings = AppSettings::shared();
    // Key code 0 is the A key; a missing key code reads the registered default.
    const quint16 code = settings.hotkeyKeyCode();
    const quint64 modifiers = settings.hotkeyModifiers();
    const bool hold = settings.holdToTalk();
    const quint16 holdKey = settings.holdToTalkKeyCode();
    if (hold == activeHoldToTalk && holdKey == activeHoldToTalkKeyCode && code == activeHotkeyCode
        && modifiers == activeHotkeyModifiers)
        return false;
    const auto flag = [](bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); };
    debugLog(QStringLiteral("Settings changed! hotkey: %1/%2 → %3/%4, holdToTalk: %5 → %6, holdKey: %7 → %8")
                .arg(activeHotkeyCode)
                .arg(activeHotkeyModifiers)
                .arg(code)
                .arg(modifiers)
                .arg(flag(activeHoldToTalk), flag(hold))
                .arg(activeHoldToTalkKeyCode)
                .arg(holdKey));
    activeHotkeyCode = code;
    activeHotkeyModifiers = modifiers;
    activeHoldToTalk = hold;
    activeHoldToTalkKeyCode = holdKey;
    return true;
}

void AppDelegate::handleEnterTestMode()
{
    debugLog(QStringLiteral("Received enterTestMode notification — arming test mode"));
    removeTestResults();
    if (m_recordingController)
        m_recordingController->setTestModeArmed(true);
}

void AppDelegate::handleExitTestMode()
{
    debugLog(QStringLiteral("Received exitTestMode notification — disarming test mode"));
    if (m_recordingController)
        m_recordingController->setTestModeArmed(false);
}

void AppDelegate::recordingControllerDidTranscribe(const QString& text)
{
    debugLog(QStringLiteral("Transcription complete: [%1 chars]").arg(TranscriptionRules::characterCount(text)));
    m_usageMilestones.check();
}

// Only the shell's own concerns (permission, audio device); the pipeline shows the rest.
void AppDelegate::recordingControllerDidFail(const RecordingFailure& error)
{
    debugLog(QStringLiteral("WARNING: Recording/Transcription error: ") + errorDescription(error));
    if (const auto* own = std::get_if<RecordingError>(&error); own && *own == RecordingError::noMicrophonePermission) {
        m_pill.showMicrophoneWarning();
        m_indicator.showError(QStringLiteral("Grant mic access & restart app"));
        if (!micPermissionTimer.isActive())
            m_services.pollForMicrophonePermission(*this);
    } else if (own && *own == RecordingError::notConfigured) {
        // A refused shortcut must not look dead; without a proxy the switch that would have helped is named.
        const AppSettings& settings = AppSettings::shared();
        m_indicator.showError(!settings.usesProxy() && !settings.localFallbackEnabled()
                                  ? QStringLiteral("Add an API key or turn on Local fallback")
                                  : errorDescription(error));
    } else if (std::holds_alternative<AudioRecorderError>(error)) {
        m_pill.showMicrophoneWarning();
        m_indicator.showError(QStringLiteral("Mic error - check audio device"));
    }
}

void AppDelegate::recordingControllerDidFallbackToLocal(const QString& reason)
{
    debugLog(QStringLiteral("Cloud fallback (") + reason + QStringLiteral(") — used local transcription"));
    m_pill.showStatus(QStringLiteral("Used local"), 2.0);
    // The pill's word goes in a second; the reason stays long enough to read.
    m_indicator.showWarning(fallbackNotice(reason, !AppSettings::shared().usesProxy()));
}

void AppDelegate::applicationWillTerminate()
{
    if (!m_started)
        return;
    m_started = false;
    debugLog(QStringLiteral("OrvaneEngine shutting down..."));
    m_services.stopAudioDeviceListener();
    accessibilityCheckTimer.cancel();
    micPermissionTimer.cancel();
    m_services.stopMetricsFlushTimer();
    if (m_launcherObserver)
        m_launcherObserver->removeAll();
    if (m_recordingController)
        m_recordingController->stopListening();
    AppSettings::shared().defaults().synchronize();
}
