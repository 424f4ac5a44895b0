// The real Settings window when the keyring does not take the key: no session
// bus, no keyring service, a keyring that stays locked, a prompt the user
// dismissed, a service answering in a form that cannot be read. Each is named
// whole and in view under the key field, the window stays open, and the key
// that was not saved is not used.

#include "Helpers/Secrets/KeychainHelper.h"
#include "Helpers/Secrets/SecretServiceKeychain.h"
#include "Shared/qml/OrvaneThemeQml.h"
#include "UI/Settings/SettingsWindowController.h"
#include "support/HostileSecretService.h"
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

// Saves a typed key in the real window over the real keychain and checks what
// the window says; returns the message shown.
QString saveKeyInTheWindow(const char* shot)
{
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
    EXPECT_NE(window, nullptr);
    if (!window)
        return QString();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window, scaledWaitMs(5000)));

    parts.controller->viewModel()->setApiKey(QStringLiteral("gsk-typed-by-the-user"));
    QQuickItem* save = findItem(window, QStringLiteral("saveButton"));
    EXPECT_TRUE(click(save));
    QQuickItem* error = findItem(window, QStringLiteral("apiKeyError"));
    EXPECT_TRUE(waitUntil([&] { return shown(error); }, 15000)) << "once the keychain has answered";
    EXPECT_TRUE(parts.controller->isOpen());
    EXPECT_EQ(saves, 1) << "the other settings were saved";
    // Not saved, so not used: the engine goes on as before (here: without a key).
    EXPECT_EQ(parts.settings->apiKey(), QString());
    const QString message = error ? textOf(error) : QString();

    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
    const QImage image = window->grabWindow();
    QmlScene::saveShot(image, QString::fromLatin1(shot));
    if (error) {
        // Whole: every line of it drawn inside its box, and the box inside the window where it can be seen.
        EXPECT_LE(error->property("contentHeight").toReal(), error->height() + 0.5);
        EXPECT_LE(error->property("contentWidth").toReal(), error->width() + 0.5);
        EXPECT_GE(error->property("lineCount").toInt(), 1);
        const QRectF box = error->mapRectToScene(QRectF(0, 0, error->width(), error->height()));
        EXPECT_TRUE(QRectF(0, 0, window->width(), window->height()).contains(box)) << box.top() << " " << box.bottom();
        // Below the key field it is about, above the Save button.
        if (QQuickItem* field = findItem(window, QStringLiteral("apiKeyField"))) {
            EXPECT_GT(box.top(), field->mapRectToScene(QRectF(0, 0, field->width(), field->height())).bottom());
        }
    }
    EXPECT_EQ(textsOutsideWindow(window), QStringList());

    parts.controller.reset();
    OrvaneTheme::setProvider(nullptr);
    KeychainHelper::setBackend(nullptr);
    return message;
}

TEST(SettingsWindowWithoutKeyring, EachWayTheKeyringFailsIsNamedAndTheKeyIsNotUsed)
{
    ASSERT_TRUE(runsOffscreen());
    const QString rest = QStringLiteral(" The other settings were saved.");
    const QString noService = QStringLiteral(
        "No keyring service is running. Install or start one (for example gnome-keyring) and try again.");

    // No session bus at all. First: GDBus then keeps the bus it reaches for the process.
    {
        SCOPED_TRACE("no session bus");
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/orvane-test-bus");
        EXPECT_EQ(saveKeyInTheWindow("settings-keyring-no-bus"), noService + rest);
    }

    // A session bus with no Secret Service on it, and none it could start.
    PrivateBus bus(PrivateBus::Accessibility::None, PrivateBus::Keyring::None);
    ASSERT_TRUE(bus.isRunning());
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8());
    {
        SCOPED_TRACE("no keyring service");
        EXPECT_EQ(saveKeyInTheWindow("settings-no-keyring-service"), noService + rest);
    }

    // Services of the test's own: the old key sits locked in the keyring.
    const struct {
        const char* script;
        const char* mode;
        const char* shot;
        QString message;
    } services[] = {
        {"locked_secret_service.py", "stay-locked", "settings-keyring-stayed-locked",
         QStringLiteral("The keyring stayed locked, so the key was not saved. Unlock it and try again.")},
        {"locked_secret_service.py", "dismiss", "settings-keyring-prompt-dismissed",
         QStringLiteral("The keyring's prompt was dismissed, so the key was not saved. Save again to be asked again.")},
        {"hostile_secret_service.py", "search-ai", "settings-keyring-unreadable-reply",
         QStringLiteral("The keyring answered in a form Orvane cannot read, so the key was not saved.")},
    };
    for (const auto& each : services) {
        SCOPED_TRACE(each.mode);
        HostileSecretService service(bus, QString::fromLatin1(each.mode), {QStringLiteral("user_api_key=gsk-old")},
                                     QString::fromLatin1(each.script));
        ASSERT_TRUE(service.ready());
        EXPECT_EQ(saveKeyInTheWindow(each.shot), each.message + rest);
    }
}

} // namespace
