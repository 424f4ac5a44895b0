#pragma once
// What a test of the real Settings window gives it: two microphones (the
// system default naming its device) and the form's services over the given
// settings and conflict detector, with the engine's outside effects left out.

#include "Core/Shortcut/ShortcutConflictDetector.h"
#include "Helpers/Devices/AudioDeviceManager.h"
#include "Shared/qml/OrvaneThemeQml.h"
#include "UI/Settings/SettingsWindowController.h"
#include "support/FakeKeychain.h"
#include "support/fake/FakeShortcutProbe.h"
#include "support/QmlScene.h"

#include <QQmlEngine>
#include <QTemporaryDir>
#include <memory>

class TwoMicrophones : public AudioDeviceManager {
public:
    QList<AudioInputDevice> getInputDevices() const override
    {
        return {{QString(), QStringLiteral("System Default")}, {QStringLiteral("usb-mic"), QStringLiteral("USB Mic")}};
    }
    std::optional<QString> getDefaultInputDeviceName() const override { return QStringLiteral("Built-in Audio"); }
};

inline SettingsWindowController::Parts settingsWindowServices(AppSettings& settings, const AudioDeviceManager& devices,
                                                                 ShortcutConflictDetector& detector, QQmlEngine& qml)
{
    SettingsWindowController::Parts services;
    services.form.settings = &settings;
    services.form.devices = &devices;
    services.form.detector = &detector;
    services.form.applyAppearance = [] { OrvaneThemeQml::instance()->refresh(); };
    services.form.showPill = [](bool) {};
    services.form.updatePillMicName = [] {};
    services.form.cleanupExpiredRecordings = [] {};
    services.qml = [&qml]() -> QQmlEngine& { return qml; };
    services.view = QUrl(QStringLiteral("qrc:/qt/qml/Orvane/Engine/SettingsView.qml"));
    return services;
}

// The parts a Settings window test holds: settings in a temporary folder,
// a keychain of its own, the desktop's grabs as a fake probe.
struct SettingsWindowParts {
    QTemporaryDir dir;
    ScopedFakeKeychain keychain;
    std::unique_ptr<Defaults> defaults;
    std::unique_ptr<AppSettings> settings;
    TwoMicrophones devices;
    std::shared_ptr<FakeShortcutProbe> probe = std::make_shared<FakeShortcutProbe>();
    ShortcutConflictDetector detector{probe, [](const QString&) { return false; }};
    QmlScene scene;
    std::unique_ptr<SettingsWindowController> controller;
};
