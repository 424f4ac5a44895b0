#include "App/EngineRuntime.h"

#include "App/AppDelegate.h"
#include "App/RealEngineServices.h"
#include "App/ForgetKeysCommand.h"
#include "Core/OnDevice/LocalTranscriptionService.h"
#include "Helpers/Base/DebugLog.h"
#include "Helpers/Base/SerialFileWriter.h"
#include "Helpers/Devices/AudioDeviceManager.h"
#include "Helpers/History/ClipboardHistory.h"
#include "Helpers/History/RecordingWriter.h"
#include "Helpers/Settings/AppSettings.h"
#include "Helpers/Telemetry/CrashReporter.h"
#include "Shared/EngineArguments.h"
#include "UI/Common/UiQmlEngine.h"
#include "UI/Indicator/FloatingIndicatorWindow.h"
#include "UI/Pill/MenuBarPillWindow.h"
#include "UI/StatusBar/TrayStatusBarController.h"
#include "WorkerWaitPolicy/WorkerWaitPolicy.h"
#include "platform/AccessibilityTrust.h"
#include "platform/Dispatch.h"
#include "platform/FreedMemory.h"
#include "platform/IdleWorkers.h"
#include "platform/posix/InstanceLock.h"
#include "platform/KeyboardLayoutFollower.h"
#include "platform/SoundServer.h"
#include "platform/posix/UnixSignals.h"
#include "platform/x11/X11OwnDisplay.h"

#include <QApplication>
#include <QIcon>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QThreadPool>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

#include <csignal>
#include <thread>

namespace {
constexpr int kExitGraceMs = 3000;
}

int runEngine(int argc, char* argv[])
{
    // A command of its own (uninstalling), not an engine: nothing else starts.
    if (ForgetKeysCommand::requested(argc, argv))
        return ForgetKeysCommand::run();
    // Before all else: a second engine beside a running one leaves now, having
    // touched nothing of the running one's (its log, its crash files). Where
    // the lock cannot tell (no runtime folder), the bus name decides at start-up.
    if (const InstanceLock& lock = EngineServices::instanceLock(); lock.state() == InstanceLock::State::heldElsewhere) {
        if (!lock.note().isEmpty())
            DebugLog::appendToRunningLog(QStringLiteral("Single-instance check: ") + lock.note());
        DebugLog::appendToRunningLog(AppDelegate::duplicateLine(lock.holderPid().value_or(0)));
        return 0;
    }
    // First: a crash while the application object comes up is caught too, and
    // the crashed run's log is read before the debug log's start moves it aside.
    CrashReporter::configure();
    DebugLog::routeQtMessages();
    // Once, before any dictation allocates its buffers.
    keepLargeBuffersApart();

    keepIdleWorkers();
    // While the application object comes up, a side thread makes what start-up
    // would otherwise make on the main thread: the display's trust check (which
    // then answers from what it found).
    std::thread([] { AccessibilityTrust::shared().isProcessTrusted(); }).detach();
    // And the sound server's connection with its device lists, which the
    // recording controller's set-up asks for (a round trip or two).
    std::thread([] { SoundServer::shared().connect(); }).detach();
    // The engine's few small windows draw without a GPU context (none under Xvfb).
    UiQmlEngine::configureDrawing();
    QApplication app(argc, argv);
    // The toolkit installed its handler for a lost X connection, which ends
    // the process: the engine's own connections keep theirs (the session's
    // end is the toolkit's to act on, once).
    X11OwnDisplay::reassert();
    // The name the desktop shows for the tray item (and for the program in its lists).
    QApplication::setApplicationName(QStringLiteral("Orvane"));
    QApplication::setOrganizationDomain(QStringLiteral("kestrelworks.com"));
    // A tray accessory: closing a window never ends the engine.
    QApplication::setQuitOnLastWindowClosed(false);
    // Shortcuts are named as the keyboard layout prints their keys, read on a thread of its own.
    const KeyboardLayoutFollower keyboardLayout;
    if (!WorkerWaitPolicy::failure().empty())
        debugLog(QStringLiteral("On-device workers will spin: %1").arg(QString::fromStdString(WorkerWaitPolicy::failure())));
    // The user's key, read once on the keychain's worker: start-up and the
    // shortcut take it from memory and never wait on the keychain.
    AppSettings::shared().loadApiKey();
    // The history is read on a thread of its own: a long one never holds the start.
    ClipboardHistory::startLoadingShared();

    // The menu-bar windows the core reports through.
    const AudioDeviceManager devices;
    MenuBarPillWindow pill([]() -> AppSettings& { return AppSettings::shared(); }, devices);
    FloatingIndicatorWindow indicator;

    QApplication::setWindowIcon(QIcon(QStringLiteral(":/orvane/icons/app-icon.svg")));

    RealEngineServices services(pill, indicator);
    AppDelegate delegate(services, pill, indicator,
                         [&pill](StatusBarController::Action start, StatusBarController::Action stop,
                                 StatusBarController::Action settingsChanged,
                                 std::function<void(bool)> suppressShortcut) {
                             return std::make_unique<TrayStatusBarController>(
                                 std::move(start), std::move(stop), std::move(settingsChanged),
                                 TrayStatusBarController::Parts::desktop(
                                     // One QML engine for every window of the engine, made
                                     // when the first of them opens: none is on screen at start.
                                     []() -> QQmlEngine& { return UiQmlEngine::shared(); }, pill,
                                     std::move(suppressShortcut)));
                         });
    // The pill's repairs for its warnings, offered only on an idle pill.
    pill.setOnRelaunchForMicrophone([&delegate] { delegate.relaunchThroughLauncher(); });
    pill.setOnPromptAccessibility([] { AccessibilityTrust::shared().isProcessTrustedWithPrompt(); });
    QObject::connect(&delegate, &AppDelegate::terminateRequested, &app, [] { QCoreApplication::exit(0); },
                     Qt::QueuedConnection);
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &delegate, [&delegate] { delegate.applicationWillTerminate(); });

    UnixSignals::quitOn({SIGTERM, SIGINT, SIGHUP});

    // Started again by the user through the launcher: the panel, keyboard on it.
    const bool showPanel = QCoreApplication::arguments().contains(QLatin1String(EngineArguments::showPanel));
    QTimer::singleShot(0, &delegate, [&delegate, showPanel] {
        // A duplicate leaves the crash to the engine that runs.
        if (!delegate.applicationDidFinishLaunching())
            return;
        CrashReporter::sendPendingReport();
        if (showPanel && delegate.statusBarController())
            delegate.statusBarController()->openPanel();
    });
    exitEngine(app.exec());
}

void exitEngine(int code)
{
    Dispatch::beginShutdown();
    // Shut-down has run and settings are on disk. Pool work still under way (a
    // keychain call waiting on its service) must not hold the quit: Qt would
    // otherwise wait for it without limit when the application object goes.
    const bool poolDone = QThreadPool::globalInstance()->waitForDone(kExitGraceMs);
    if (!RealEngineServices::onDeviceModel().finishWork(kExitGraceMs) || !poolDone)
        debugLog(QStringLiteral("Background work still running at exit; not waiting for it"));
    // History and metrics saves and recordings handed to their writers must not
    // die with the process; dictations kept before the history was read are saved with it.
    ClipboardHistory::shared().waitUntilLoaded();
    SerialFileWriter::flushAll();
    RecordingWriter::flushAll();
    // Threads of the sound server's client library (a capture still opening,
    // the device watch) may still hold its locks: tearing the libraries down
    // under them aborts the process. Everything the user keeps is on disk now,
    // so leave without running the library destructors.
    std::fflush(nullptr);
    std::_Exit(code);
}
