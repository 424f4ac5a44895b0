#pragma once
// A status bar for tests: the real controller over a history and settings
// store in a temporary folder and a fixed microphone list, with every call
// it makes outside its windows (start, stop, settings reload, retry, quit,
// relaunch) written to `calls` in order.

#include "Helpers/Devices/AudioDeviceManager.h"
#include "Helpers/Telemetry/UsageTracker.h"
#include "UI/StatusBar/TrayStatusBarController.h"
#include "support/SilentMenuBar.h"
#include "support/TempHistory.h"

#include <QStringList>
#include <QUrl>
#include <memory>

class QQmlEngine;

// The sound server is shared by parallel tests: its devices stay as they are,
// and the list the popover sees is set here.
class FixedDevices : public AudioDeviceManager {
public:
    QList<AudioInputDevice> list{{QString(), QStringLiteral("System Default")},
                                 {QStringLiteral("usb-1"), QStringLiteral("USB Mic")},
                                 {QStringLiteral("bt-2"), QStringLiteral("Headset")}};
    std::optional<QString> defaultName = QStringLiteral("Built-in Audio");
    QList<AudioInputDevice> getInputDevices() const override { return list; }
    std::optional<QString> getDefaultInputDeviceName() const override { return defaultName; }
};

class StatusBarStage {
public:
    // The engine's own views unless `popover` (and `windows`, for History and About) are given.
    // Opening Settings is written to `calls` and its save action kept (`settingsWindow` is
    // no longer needed for that).
    explicit StatusBarStage(QQmlEngine& qml, const QUrl& popover = QUrl(), const QUrl& windows = QUrl(),
                            bool settingsWindow = false);
    ~StatusBarStage();

    TrayStatusBarController& controller() { return *m_controller; }
    void destroyController() { m_controller.reset(); }

    SilentPill pill;
    TempHistory stores;
    FixedDevices devices;
    UsageTracker usage{stores.defaults};
    QStringList calls;
    StatusBarController::Action settingsSave;

private:
    std::unique_ptr<TrayStatusBarController> m_controller;
};
