#include "support/StatusBarStage.h"

StatusBarStage::StatusBarStage(QQmlEngine& qml, const QUrl& popover, const QUrl& windows, bool settingsWindow)
{
    auto services = TrayStatusBarController::Parts::desktop(qml, pill, [](bool) {});
    services.settings = &stores.settings;
    services.history = stores.history.get();
    services.devices = &devices;
    services.usage = &usage;
    if (!popover.isEmpty())
        services.popoverView = popover;
    if (!windows.isEmpty())
        services.historyView = services.aboutView = windows;
    services.terminate = [this] { calls << QStringLiteral("terminate"); };
    services.relaunchLauncher = [this] { calls << QStringLiteral("relaunch"); };
    // The real Settings window works on the engine's own settings: the stage keeps its stores to itself.
    Q_UNUSED(settingsWindow);
    services.openSettingsWindow = [this](const StatusBarController::Action& onSave) {
        calls << QStringLiteral("settings window");
        settingsSave = onSave;
    };
    services.openSettingsAtShortcut = [this](const StatusBarController::Action& onSave) {
        calls << QStringLiteral("settings window at the shortcut");
        settingsSave = onSave;
    };
    m_controller = std::make_unique<TrayStatusBarController>(
        [this] { calls << QStringLiteral("start"); }, [this] { calls << QStringLiteral("stop"); },
        [this] { calls << QStringLiteral("settingsChanged"); }, services);
    m_controller->setOnRetryTranscription([this](const QString& file, const QString& id) {
        calls << QStringLiteral("retry %1 %2").arg(file, id);
    });
}

StatusBarStage::~StatusBarStage() = default;
