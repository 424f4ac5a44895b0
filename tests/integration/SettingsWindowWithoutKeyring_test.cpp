// The real Settings window on a desktop where no keyring service runs at all:
// saving a key says so, whole and in view, and the window stays open.

#include "Helpers/KeychainHelper.h"
#include "Helpers/SecretServiceKeychain.h"
#include "Shared/qml/OrvaneThemeQml.h"
#include "UI/SettingsWindowController.h"
#include "support/Offscreen.h"
#include "support/PrivateBus.h"
#include "support/QmlScene.h"
#include "support/QtTestPrinters.h"
#include "support/QuickItems.h"
#include "support/SettingsWindowStage.h"
#include "support/WaitUntil.h"

#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

namespace {

TEST(SettingsWindowWithoutKeyring, SavingAKeySaysNoKeyringServiceRunsWholeAndInView)
{
    ASSERT_TRUE(runsOffscreen());
    // A session bus with no Secret Service on it, and none it could start.
    PrivateBus bus(PrivateBus::Accessibility::None, PrivateBus::Keyring::None);
    ASSERT_TRUE(bus.isRunning());
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8());

    SettingsWindowParts parts;
    KeychainHelper::setBackend(std::make_shared<SecretServiceKeychain>()); // the real one, over the fake
    parts.defaults = std::make_unique<Defaults>(parts.dir.path() + QStringLiteral("/engine.json"));
    parts.settings = std::make_unique<AppSettings>(
        *parts.defaults, QStringList{QStringLiteral("OrvaneEngine"), QStringLiteral("--dev-mode")});
    OrvaneTheme::setProvider(parts.settings.get());
    OrvaneThemeQml::instance()->refresh();
    parts.controller = std::make_unique<SettingsWindowController>(
        settingsWindowServices(*parts.settings, parts.devices, parts.detector, parts.scene.engine()));
    int saves = 0;
    parts.controller->open([&] { ++saves; });
    QQuickWindow* window = parts.controller->window();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window, scaledWaitMs(5000)));

    parts.controller->viewModel()->setApiKey(QStringLiteral("gsk-typed-by-the-user"));
    QQuickItem* save = findItem(window, QStringLiteral("saveButton"));
    ASSERT_TRUE(click(save));
    QQuickItem* error = findItem(window, QStringLiteral("apiKeyError"));
    ASSERT_TRUE(waitUntil([&] { return shown(error); }, scaledWaitMs(10000))) << "once the keychain has answered";
    EXPECT_TRUE(parts.controller->isOpen());
    EXPECT_EQ(saves, 1) << "the other settings were saved";
    EXPECT_EQ(textOf(error), QStringLiteral("No keyring service is running. Install or start one (for example "
                                            "gnome-keyring) and try again. The other settings were saved."));

    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
    const QImage image = window->grabWindow();
    QmlScene::saveShot(image, QStringLiteral("settings-no-keyring-service"));
    // Whole: every line of it drawn inside its box, and the box inside the window where it can be seen.
    EXPECT_LE(error->property("contentHeight").toReal(), error->height() + 0.5);
    EXPECT_LE(error->property("contentWidth").toReal(), error->width() + 0.5);
    EXPECT_GE(error->property("lineCount").toInt(), 1);
    const QRectF box = error->mapRectToScene(QRectF(0, 0, error->width(), error->height()));
    EXPECT_TRUE(QRectF(0, 0, window->width(), window->height()).contains(box)) << box.top() << " " << box.bottom();
    EXPECT_EQ(textsOutsideWindow(window), QStringList());
    // Below the key field it is about, above the Save button.
    QQuickItem* field = findItem(window, QStringLiteral("apiKeyField"));
    if (field) {
        EXPECT_GT(box.top(), field->mapRectToScene(QRectF(0, 0, field->width(), field->height())).bottom());
    }

    parts.controller.reset();
    OrvaneTheme::setProvider(nullptr);
    KeychainHelper::setBackend(nullptr);
}

} // namespace
