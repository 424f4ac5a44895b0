// The Settings window as drawn (offscreen) over a real form: cards and rows
// by developer mode, the theme buttons restyling every window at once, the
// hold-key row following its toggle, the microphone warning, the recorder
// fields, Return and Escape, one form at a time; every state saved under
// ui-shots/ in dark and light.

#include "Core/Shortcut/HotkeyManager.h"
#include "Core/Shortcut/ShortcutConflictDetector.h"
#include "Helpers/Devices/AudioDeviceManager.h"
#include "Shared/KeyCaptureRules.h"
#include "Shared/KeyModifiers.h"
#include "Shared/qml/OrvaneThemeQml.h"
#include "UI/Settings/HoldToTalkKeyRecorderViewModel.h"
#include "UI/Settings/HotkeyRecorderViewModel.h"
#include "UI/Settings/SettingsWindowController.h"
#include "UI/StatusBar/TrayStatusBarController.h"
#include "support/FakeKeychain.h"
#include "support/fake/FakeShortcutProbe.h"
#include "support/fake/FixedAccessibilityTrust.h"
#include "support/Offscreen.h"
#include "support/Pixels.h"
#include "support/QmlScene.h"
#include "support/QtTestPrinters.h"
#include "support/QuickItems.h"
#include "support/SettingsWindowStage.h"
#include "support/SilentMenuBar.h"
#include "support/WaitUntil.h"

#include <QGuiApplication>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Fixture that builds the real Settings form offscreen over a per-test defaults file; each test
// writes any stored values first, then calls openWith, and reads results through the view model,
// the drawn window, the stored defaults and the shortcut's suppression flag.
class SettingsWindowTest : public ::testing::Test, protected SettingsWindowParts {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(runsOffscreen());
        // Only the defaults file is made here, so a test can store values in it before openWith
        // loads them into AppSettings.
        defaults = std::make_unique<Defaults>(dir.path() + QStringLiteral("/engine.json"));
    }
    void TearDown() override
    {
        // The controller and its window go first, so no window is left when the theme provider is
        // cleared and refreshed below.
        controller.reset();
        // One test sets a proxy base; unsetting it keeps later tests running as a build without a
        // proxy.
        qunsetenv("ORVANE_PROXY_BASE");
        OrvaneTheme::setProvider(nullptr);
        OrvaneThemeQml::instance()->refresh();
    }
    void openWith(const QStringList& arguments = {})
    {
        // Settings are built at open time over the defaults as they now are, with the test's extra
        // command-line arguments (such as --dev-mode) after the program name.
        settings = std::make_unique<AppSettings>(*defaults, QStringList{QStringLiteral("OrvaneEngine")} + arguments);
        OrvaneTheme::setProvider(settings.get());
        OrvaneThemeQml::instance()->refresh();
        SettingsWindowController::Parts services = settingsWindowServices(*settings, devices, detector, scene.engine());
        // Recording fields call this to set the engine's shortcut aside; routing it to the
        // fixture's HotkeyManager lets tests check suppressForRecorder() after capture starts,
        // ends or is abandoned.
        services.form.suppressShortcut = [this](bool suppress) { shortcut.setSuppressForRecorder(suppress); };
        controller = std::make_unique<SettingsWindowController>(services);
        // The callback runs on each save, so saves counts how many times the form was saved.
        controller->open([this] { ++saves; });
        ASSERT_NE(window(), nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window(), scaledWaitMs(5000)));
    }
    QQuickWindow* window() const { return controller ? controller->window() : nullptr; }
    QQuickItem* item(const QString& name) const { return findItem(window(), name); }
    // Scene rectangle of an item, rounded to whole pixels so it can be compared with window sizes
    // and pixel positions.
    QRect rectOf(QQuickItem* it) const { return it->mapRectToScene(QRectF(0, 0, it->width(), it->height())).toRect(); }
    QImage grab()
    {
        // Pending events are handled first so the grabbed image shows the latest layout and theme.
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
        return window()->grabWindow();
    }
    void clickItem(const QString& name)
    {
        QQuickItem* it = item(name);
        // A failed click fails the test and names the item that could not be clicked.
        ASSERT_TRUE(click(it)) << name.toStdString();
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }
    // Saves the window in both appearances, coming back to the stored one.
    void shoot(const QString& state)
    {
        // The appearance stored before the shots, so the test continues in the look it set itself.
        const QString stored = defaults->string(QStringLiteral("appearance"));
        for (const char* look : {"dark", "light"}) {
            defaults->set(QStringLiteral("appearance"), QString::fromLatin1(look));
            OrvaneThemeQml::instance()->refresh();
            QmlScene::saveShot(grab(), QStringLiteral("settings-%1-%2").arg(state, QLatin1String(look)));
        }
        // A null string means no appearance was stored; removing the key restores that, rather
        // than storing an empty value.
        if (stored.isNull())
            defaults->remove(QStringLiteral("appearance"));
        else
            defaults->set(QStringLiteral("appearance"), stored);
        OrvaneThemeQml::instance()->refresh();
    }

    // Incremented by the save callback passed to open; stays 0 after Cancel or Escape.
    int saves = 0;
    // The engine's shortcut the form's fields set aside while they record.
    FixedAccessibilityTrust trust;
    // The grabber factory hands back an empty pointer, so the manager has no grabber; it serves
    // only as the shortcut whose suppression the form toggles.
    HotkeyManager shortcut{49, KeyModifiers::kOption, trust, [] { return std::unique_ptr<GlobalKeyGrabber>(); }};
};

TEST_F(SettingsWindowTest, OpensTitledAtItsWidthWithThreeCardsAndTheStoredValues)
{
    // Any proxy base makes this run as a build with a proxy, which is why the developer card and
    // the mode row are expected hidden below.
    qputenv("ORVANE_PROXY_BASE", "http://127.0.0.1:9"); // a build with a proxy
    openWith();
    EXPECT_EQ(window()->title(), QStringLiteral("Settings"));
    EXPECT_EQ(window()->width(), 420);
    EXPECT_TRUE(shown(item(QStringLiteral("sectionAppearance"))));
    EXPECT_FALSE(shown(item(QStringLiteral("sectionDeveloper"))));
    EXPECT_TRUE(shown(item(QStringLiteral("sectionTranscription"))));
    EXPECT_TRUE(shown(item(QStringLiteral("sectionInput"))));
    EXPECT_FALSE(shown(item(QStringLiteral("modePicker"))));
    for (const char* always : {"modelPicker", "formattingToggle", "localFallbackToggle", "languagePicker"})
        EXPECT_TRUE(shown(item(QString::fromLatin1(always)))) << always;
    EXPECT_EQ(textOf(item(QStringLiteral("hotkeyRecorderValue"))), QStringLiteral("Alt+Space"));
    EXPECT_EQ(item(QStringLiteral("microphonePicker"))->property("displayText").toString(),
              QStringLiteral("System Default (Built-in Audio)"));
    EXPECT_FALSE(shown(item(QStringLiteral("holdKeyRow"))));
    // The whole form fits: the buttons are inside the window.
    const QRect save = rectOf(item(QStringLiteral("saveButton")));
    // Save's bottom edge within the window height shows the unscrolled form fits without clipping
    // its buttons.
    EXPECT_LE(save.bottom(), window()->height());

    // The selected theme button is filled with the accent.
    const QImage image = grab();
    QQuickItem* circle = findItem(item(QStringLiteral("themeButton_dark")), QStringLiteral("themeCircle"));
    const QRect c = rectOf(circle);
    // The sample is 3 px in from the circle's left edge at its vertical centre, compared with the
    // accent within a tolerance of 12.
    EXPECT_TRUE(near(pixel(image, {c.left() + 3, c.center().y()}), OrvaneTheme::accent(), 12))
        << pixel(image, {c.left() + 3, c.center().y()}).name().toStdString();
    shoot(QStringLiteral("default"));
}

TEST_F(SettingsWindowTest, DeveloperModeAddsItsCardAndTheModeRow)
{
    openWith({QStringLiteral("--dev-mode")});
    QQuickItem* developer = item(QStringLiteral("sectionDeveloper"));
    ASSERT_TRUE(shown(developer));
    EXPECT_GT(rectOf(developer).top(), rectOf(item(QStringLiteral("sectionAppearance"))).bottom());
    EXPECT_LT(rectOf(developer).bottom(), rectOf(item(QStringLiteral("sectionTranscription"))).top());
    EXPECT_TRUE(shown(item(QStringLiteral("modePicker"))));
    EXPECT_LT(rectOf(item(QStringLiteral("modePicker"))).top(), rectOf(item(QStringLiteral("modelPicker"))).top());

    // The eye shows the typed key in clear and hides it again, keeping it.
    QQuickItem* field = item(QStringLiteral("apiKeyField"));
    controller->viewModel()->setApiKey(QStringLiteral("gsk-secret"));
    QCoreApplication::processEvents();
    // "gsk-secret" is 10 characters; a masked field shows the same number of characters but not
    // the text itself.
    EXPECT_EQ(field->property("displayText").toString().size(), 10);
    EXPECT_NE(field->property("displayText").toString(), QStringLiteral("gsk-secret"));
    clickItem(QStringLiteral("apiKeyEye"));
    EXPECT_EQ(field->property("displayText").toString(), QStringLiteral("gsk-secret"));
    clickItem(QStringLiteral("apiKeyEye"));
    EXPECT_NE(field->property("displayText").toString(), QStringLiteral("gsk-secret"));
    // Toggling the eye only changes how the field shows the key; the view model still holds the
    // typed value.
    EXPECT_EQ(controller->viewModel()->apiKey(), QStringLiteral("gsk-secret"));

    // A keyring that refuses: the line under the field, the window stays.
    keychain->refuseWrites = true;
    // Save still runs the save callback (saves becomes 1) even though the keyring will refuse the
    // key.
    clickItem(QStringLiteral("saveButton"));
    EXPECT_TRUE(controller->isOpen());
    EXPECT_EQ(saves, 1);
    QQuickItem* error = item(QStringLiteral("apiKeyError"));
    // The keyring answers asynchronously, so the error line is awaited rather than checked at
    // once.
    ASSERT_TRUE(waitUntil([&] { return shown(error); })) << "once the keyring answers";
    EXPECT_TRUE(controller->isOpen());
    EXPECT_TRUE(textOf(error).contains(QStringLiteral("keyring")));
    // Grabbing forces a layout pass so the rectangles compared next are the drawn ones.
    grab(); // laid out as drawn
    EXPECT_GT(rectOf(error).top(), rectOf(field).bottom());
    shoot(QStringLiteral("developer-key-refused"));
}

// The build the README installs names no proxy: the user's key (with the
// console link) and the Mode row are there without developer mode, and the
// local fall-back is on until the user turns it off.
TEST_F(SettingsWindowTest, WithoutAProxyTheKeyAndModeRowsShowWithoutDeveloperMode)
{
    openWith();
    QQuickItem* key = item(QStringLiteral("sectionDeveloper"));
    ASSERT_TRUE(shown(key));
    EXPECT_EQ(key->property("title").toString(), QStringLiteral("API Key"));
    EXPECT_TRUE(shown(item(QStringLiteral("apiKeyField"))));
    EXPECT_TRUE(shown(item(QStringLiteral("keyConsoleLink"))));
    EXPECT_FALSE(textOf(item(QStringLiteral("keyConsoleLink"))).isEmpty());
    EXPECT_TRUE(shown(item(QStringLiteral("modePicker"))));
    EXPECT_TRUE(item(QStringLiteral("localFallbackToggle"))->property("checked").toBool());
    grab();
    for (const char* name : {"apiKeyField", "keyConsoleLink", "modePicker", "saveButton", "cancelButton"}) {
        const QRect r = rectOf(item(QString::fromLatin1(name)));
        EXPECT_TRUE(QRect(QPoint(), window()->size()).contains(r)) << name << " lies outside the window";
    }
    shoot(QStringLiteral("without-proxy"));
}

TEST_F(SettingsWindowTest, LightButtonRestylesTheWindowAtOnceAndCancelKeepsIt)
{
    openWith();
    const QImage before = grab();
    // The pixel at (2,2) serves as the window background before the theme changes.
    const QColor darkBackground = pixel(before, {2, 2});
    clickItem(QStringLiteral("themeButton_light"));
    EXPECT_EQ(defaults->string(QStringLiteral("appearance")), QStringLiteral("light"));
    const QColor lightBackground = pixel(grab(), {2, 2});
    EXPECT_TRUE(near(lightBackground, OrvaneTheme::windowBackground(false), 2));
    // A difference beyond 20 shows the whole window restyled, not only the button.
    EXPECT_FALSE(near(lightBackground, darkBackground, 20));
    clickItem(QStringLiteral("cancelButton"));
    QCoreApplication::processEvents();
    EXPECT_FALSE(controller->isOpen());
    // The theme choice is written when its button is clicked, so Cancel leaves light stored while
    // the save callback never runs.
    EXPECT_EQ(settings->appearance(), AppAppearanceMode::light);
    EXPECT_EQ(saves, 0);
}

TEST_F(SettingsWindowTest, HoldKeyRowFollowsItsToggleAtOnce)
{
    openWith();
    // Height with the hold-key row hidden, to show the window grows once the toggle reveals it.
    const int closedHeight = window()->height();
    clickItem(QStringLiteral("holdToTalkToggle"));
    QQuickItem* row = item(QStringLiteral("holdKeyRow"));
    ASSERT_TRUE(shown(row));
    EXPECT_EQ(textOf(item(QStringLiteral("holdKeyRecorderValue"))), QStringLiteral("Right Alt"));
    // The window system confirms the new size when it gets to it.
    EXPECT_TRUE(waitUntil([&] { return window()->height() > closedHeight; }));
    EXPECT_GT(window()->height(), closedHeight) << "the window grows with the form";
    EXPECT_LE(rectOf(item(QStringLiteral("saveButton"))).bottom(), window()->height());

    // Capturing, then switching hold-to-talk off: the row and its capture go.
    clickItem(QStringLiteral("holdKeyRecorderBox"));
    EXPECT_TRUE(controller->viewModel()->holdKeyRecorder().isRecording());
    EXPECT_EQ(textOf(item(QStringLiteral("holdKeyRecorderValue"))), QStringLiteral("Press a key..."));
    // A refused key shows a rejection line and leaves the field recording, which the toggle below
    // then has to end.
    controller->viewModel()->holdKeyRecorder().handleStroke({0, 0, true}); // A: refused, capture goes on
    // It fades in.
    EXPECT_TRUE(waitUntil([&] { return item(QStringLiteral("holdKeyRecorderRejection"))->opacity() == 1.0; }));
    shoot(QStringLiteral("hold-key-rejected"));
    clickItem(QStringLiteral("holdToTalkToggle"));
    EXPECT_FALSE(shown(item(QStringLiteral("holdKeyRow"))));
    EXPECT_FALSE(controller->viewModel()->holdKeyRecorder().isRecording());
    // Switching hold-to-talk off mid-capture must also hand the engine's shortcut back, not only
    // hide the row.
    EXPECT_FALSE(shortcut.suppressForRecorder());
}

// Right Alt refused as AltGr, then Right Ctrl chosen: the refusal goes with
// the choice, the row shows Right Ctrl alone.
TEST_F(SettingsWindowTest, HoldKeyRefusalGoesOnceRightCtrlIsChosen)
{
    defaults->set(QStringLiteral("holdToTalk"), true);
    openWith();
    HoldToTalkKeyRecorderViewModel& field = controller->viewModel()->holdKeyRecorder();
    clickItem(QStringLiteral("holdKeyRecorderBox"));
    ASSERT_TRUE(field.isRecording());
    field.handleStroke({61, KeyModifiers::kOption, true, true}); // Right Alt that is AltGr here
    ASSERT_TRUE(waitUntil([&] { return item(QStringLiteral("holdKeyRecorderRejection"))->opacity() == 1.0; }));
    // The rejection text is the shared constant, so the test follows any change in its wording.
    EXPECT_EQ(textOf(item(QStringLiteral("holdKeyRecorderRejection"))), KeyCaptureRules::kAltGrRejection);
    shoot(QStringLiteral("hold-key-altgr-refused"));

    field.handleStroke({62, KeyModifiers::kControl, true});
    ASSERT_TRUE(waitUntil([&] { return !field.isRecording(); }));
    EXPECT_EQ(textOf(item(QStringLiteral("holdKeyRecorderValue"))), QStringLiteral("Right Ctrl"));
    // Awaited because the rejection line fades out rather than vanishing at once.
    EXPECT_TRUE(waitUntil([&] { return !shown(item(QStringLiteral("holdKeyRecorderRejection"))); })) << "the AltGr alert stayed";
    shoot(QStringLiteral("hold-key-right-ctrl-after-altgr"));
    EXPECT_EQ(textsOutsideWindow(window()), QStringList());
}

TEST_F(SettingsWindowTest, MicrophoneWarningOutlinesThePickerUntilAnotherIsChosen)
{
    defaults->set(QStringLiteral("microphoneError"), true);
    openWith();
    ASSERT_TRUE(shown(item(QStringLiteral("micWarning"))));
    EXPECT_EQ(textOf(item(QStringLiteral("micWarning"))), QStringLiteral("⚠ Mic error - try a different device"));
    const QImage image = grab();
    const QRect picker = rectOf(item(QStringLiteral("microphonePicker")));
    const QColor error = OrvaneTheme::error(true);
    // The strongest ink in a 2x4 px strip on the picker's left edge must be near the dark-theme
    // error colour, within 40.
    EXPECT_TRUE(near(strongestInk(image, QRect(picker.left(), picker.center().y() - 2, 2, 4), QColor(0, 0, 0)), error, 40));
    shoot(QStringLiteral("mic-warning"));

    controller->viewModel()->setSelectedAudioDevice(QStringLiteral("usb-mic"));
    QCoreApplication::processEvents();
    EXPECT_FALSE(shown(item(QStringLiteral("micWarning"))));
    // Choosing another device clears the stored error flag as well as the warning line.
    EXPECT_FALSE(defaults->boolean(QStringLiteral("microphoneError")));
}

TEST_F(SettingsWindowTest, HotkeyFieldCapturesAndListsClashes)
{
    // Marking this combination as taken makes the conflict detector report a clash once the field
    // records it.
    probe->taken = {{49, KeyModifiers::kControl}};
    openWith();
    QQuickItem* box = item(QStringLiteral("hotkeyRecorderBox"));
    // Pixel 3 px inside the box's top-left corner before capture, compared with the same spot
    // while capturing.
    const QColor idle = pixel(grab(), rectOf(box).topLeft() + QPoint(3, 3));
    clickItem(QStringLiteral("hotkeyRecorderBox"));
    EXPECT_EQ(textOf(item(QStringLiteral("hotkeyRecorderValue"))), QStringLiteral("Press new shortcut..."));
    // Starting capture sets the engine's shortcut aside so the pressed keys reach the field.
    EXPECT_TRUE(shortcut.suppressForRecorder());
    const QColor capturing = pixel(grab(), rectOf(box).topLeft() + QPoint(3, 3));
    EXPECT_FALSE(near(idle, capturing, 2)) << "the accent tint shows the field listens";
    shoot(QStringLiteral("capturing"));

    // Control+Space reaches the window as a key event (X keycode 65).
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::ControlModifier, 65, 0, 0x4, QStringLiteral(" "));
    QCoreApplication::sendEvent(window(), &press);
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
    // Once a combination is captured the engine's shortcut is no longer suppressed.
    EXPECT_FALSE(shortcut.suppressForRecorder());
    EXPECT_EQ(textOf(item(QStringLiteral("hotkeyRecorderValue"))), QStringLiteral("Ctrl+Space"));
    QQuickItem* conflict = item(QStringLiteral("hotkeyRecorderConflict0"));
    ASSERT_TRUE(shown(conflict));
    EXPECT_TRUE(textOf(conflict).endsWith(QStringLiteral("uses Ctrl+Space \u2014 this shortcut won't work")));
    EXPECT_EQ(textOf(item(QStringLiteral("hotkeyRecorderSuggestion0"))), QStringLiteral("Try Ctrl+Alt+Space instead"));
    shoot(QStringLiteral("conflict"));
    // Clicking the suggestion records that combination and, since it is not taken, clears the
    // clash line.
    clickItem(QStringLiteral("hotkeyRecorderSuggestion0"));
    EXPECT_EQ(textOf(item(QStringLiteral("hotkeyRecorderValue"))), QStringLiteral("Ctrl+Alt+Space"));
    EXPECT_FALSE(shown(item(QStringLiteral("hotkeyRecorderConflict0"))));
}

TEST_F(SettingsWindowTest, ReturnSavesEscapeCancels)
{
    openWith();
    controller->viewModel()->setChirpSoundEnabled(false);
    QTest::keyClick(window(), Qt::Key_Return);
    QCoreApplication::processEvents();
    // Return saves exactly once and closes the form, and the change reaches the stored settings.
    EXPECT_EQ(saves, 1);
    EXPECT_FALSE(settings->chirpSoundEnabled());
    EXPECT_FALSE(controller->isOpen());

    controller->open([this] { ++saves; });
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window(), scaledWaitMs(5000)));
    // Reopening builds a new form from the saved settings, so it shows the value saved by Return.
    EXPECT_FALSE(controller->viewModel()->chirpSoundEnabled()) << "a new form, loaded again";
    controller->viewModel()->setChirpSoundEnabled(true);
    QTest::keyClick(window(), Qt::Key_Escape);
    QCoreApplication::processEvents();
    EXPECT_FALSE(controller->isOpen());
    // Escape discards the edit: the stored value stays false although the form had it true.
    EXPECT_FALSE(settings->chirpSoundEnabled());
}

TEST_F(SettingsWindowTest, OpeningAgainRaisesTheOpenFormInsteadOfASecond)
{
    openWith();
    SettingsViewModel* first = controller->viewModel();
    controller->viewModel()->setChirpSoundEnabled(false);
    controller->open();
    // A second open while the form is shown keeps the same view model rather than building
    // another.
    EXPECT_EQ(controller->viewModel(), first);
    EXPECT_FALSE(controller->viewModel()->chirpSoundEnabled()) << "the edit in progress stays";
}

// The status bar's Settings hook, as the running engine wires it: the real
// window over the engine's own settings, one at a time, its save reaching the engine.
TEST_F(SettingsWindowTest, TheStatusBarsHookOpensTheEnginesSettingsWindow)
{
    SilentPill pill;
    // The tray's desktop parts, wired as the engine wires them; the no-op callback and SilentPill
    // keep the tray out of the way.
    auto services = TrayStatusBarController::Parts::desktop(scene.engine(), pill, [](bool) {});
    ASSERT_TRUE(services.openSettingsWindow);
    int reloads = 0;
    // Visible top-level windows titled Settings, counted to show only one form exists after two
    // opens.
    const auto settingsWindows = [] {
        QList<QWindow*> found;
        for (QWindow* w : QGuiApplication::topLevelWindows()) {
            if (w->title() == QStringLiteral("Settings") && w->isVisible())
                found << w;
        }
        return found;
    };
    services.openSettingsWindow([&] { ++reloads; });
    // The second call must raise the open window, not add one; the assertion below counts one.
    services.openSettingsWindow([&] { ++reloads; });
    ASSERT_EQ(settingsWindows().size(), 1);
    auto* live = qobject_cast<QQuickWindow*>(settingsWindows().first());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(live, scaledWaitMs(5000)));
    QQuickItem* startSound = findItem(live, QStringLiteral("startSoundToggle"));
    ASSERT_TRUE(click(startSound));
    ASSERT_TRUE(click(findItem(live, QStringLiteral("saveButton"))));
    QCoreApplication::processEvents();
    EXPECT_EQ(reloads, 1);
    // The save reaches the engine's shared settings rather than the fixture's, and the reload
    // callback ran once.
    EXPECT_FALSE(AppSettings::shared().chirpSoundEnabled());
    EXPECT_TRUE(waitUntil([&] { return settingsWindows().isEmpty(); }));
}


// Each state that adds a line under a field keeps every text of the form
// inside the window: long lines wrap instead of running off its right edge.
TEST_F(SettingsWindowTest, EveryTextLiesInsideTheWindowInEachState)
{
    // One state: before prepares defaults and the probe ahead of opening, after drives the open
    // window into the state and waits for its line.
    struct Case {
        const char* name;
        QStringList arguments;
        std::function<void()> before;
        std::function<void()> after;
    };
    const std::vector<Case> cases{
        {"stored-shortcut-clash", {},
         [&] {
             probe->taken = {{49, KeyModifiers::kControl}};
             defaults->set(QStringLiteral("hotkeyKeyCode"), 49);
             defaults->set(QStringLiteral("hotkeyModifiers"), qint64(KeyModifiers::kControl | KeyModifiers::kShift));
             // The stored combination with Shift is also marked taken, so the stored shortcut
             // opens already clashing.
             probe->taken.insert({49, KeyModifiers::kControl | KeyModifiers::kShift});
         },
         [&] { ASSERT_TRUE(shown(item(QStringLiteral("hotkeyRecorderConflict0")))); }},
        {"hold-key-refused", {},
         [&] { defaults->set(QStringLiteral("holdToTalk"), true); },
         [&] {
             clickItem(QStringLiteral("holdKeyRecorderBox"));
             controller->viewModel()->holdKeyRecorder().handleStroke({55, KeyModifiers::kCommand, true});
             ASSERT_TRUE(waitUntil([&] { return item(QStringLiteral("holdKeyRecorderRejection"))->opacity() == 1.0; }));
         }},
        {"hold-key-clash", {},
         [&] {
             defaults->set(QStringLiteral("holdToTalk"), true);
             probe->taken = {{103, 0}};
         },
         [&] {
             clickItem(QStringLiteral("holdKeyRecorderBox"));
             controller->viewModel()->holdKeyRecorder().handleStroke({103, 0, true});
             ASSERT_TRUE(waitUntil([&] { return shown(item(QStringLiteral("holdKeyRecorderConflict0"))); }));
         }},
        {"keyring-refused", {QStringLiteral("--dev-mode")}, [] {},
         [&] {
             controller->viewModel()->setApiKey(QStringLiteral("gsk-secret"));
             keychain->refuseWrites = true;
             clickItem(QStringLiteral("saveButton"));
             ASSERT_TRUE(waitUntil([&] { return shown(item(QStringLiteral("apiKeyError"))); }));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a closed window and clears what the cases change (taken keys,
        // keyring refusal, the stored keys) so no state carries into the next case.
        controller.reset();
        probe->taken.clear();
        keychain->refuseWrites = false;
        for (const char* key : {"hotkeyKeyCode", "hotkeyModifiers", "holdToTalk"})
            defaults->remove(QString::fromLatin1(key));
        c.before();
        openWith(c.arguments);
        c.after();
        // The window takes the form's new height when the window system gets to it, up to
        // what the screen has room for (the form scrolls beyond that).
        ASSERT_TRUE(waitUntil([&] {
            const int form = window()->property("formHeight").toInt();
            const int room = window()->property("availableHeight").toInt();
            // The window must reach the form's height, capped by the room on screen when that is
            // known; e.g. form 900 with room 700 waits for a height of at least 700.
            return window()->height() >= (room > 0 ? std::min(form, room) : form);
        }));
        grab();
        EXPECT_EQ(textsOutsideWindow(window()), QStringList());
        // Save's bottom stays inside the window whether or not the form scrolls.
        EXPECT_LE(rectOf(item(QStringLiteral("saveButton"))).bottom(), window()->height());
        shoot(QStringLiteral("texts-%1").arg(QLatin1String(c.name)));
    }
}

} // namespace

namespace {

// A reopened Settings window comes back where the user left the last one.
TEST_F(SettingsWindowTest, ReopenedWindowComesBackWhereTheUserLeftIt)
{
    openWith();
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // QRect::center() takes (left+right)/2 with right = left+width-1, so on an even-sized screen
    // this lands a pixel left of and above the exact middle.
    const QPoint centred = screen.center() - QPoint(window()->width() / 2, window()->height() / 2);
    EXPECT_EQ(window()->position(), centred) << "the first opening is centred";
    const QPoint moved = screen.topLeft() + QPoint(23, 17);
    // An offset from the screen's corner that is not centred, so the restored position is seen to
    // come from the move.
    window()->setPosition(moved);
    QCoreApplication::processEvents();
    clickItem(QStringLiteral("cancelButton"));
    ASSERT_FALSE(controller->isOpen());

    controller->open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window(), scaledWaitMs(5000)));
    EXPECT_EQ(window()->position(), moved);

    // Closed by the window's own close button, then left on a screen that is gone.
    window()->setPosition(screen.bottomRight() + QPoint(5000, 5000));
    QCoreApplication::processEvents();
    // Closed through the window itself rather than Cancel, to show that path also records the
    // place.
    window()->close();
    ASSERT_TRUE(waitUntil([&] { return !controller->isOpen(); }));
    controller->open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window(), scaledWaitMs(5000)));
    // With no screen holding the remembered place, the reopened window is centred again.
    EXPECT_EQ(window()->position(), centred);
}

TEST(SettingsWindowPlacement, RememberedPlaceKeptWithinTheScreensThereAreNow)
{
    // placement is called directly with given screens, so no window or real display is involved.
    const QSize size(420, 600);
    const QRect left(0, 0, 1920, 1080);
    const QRect right(1920, 0, 1280, 1024);
    struct Case {
        const char* what;
        std::optional<QPoint> remembered;
        QList<QRect> screens;
        QPoint expected;
    };
    // Worked numbers for a 420x600 window: centre on 1920x1080 is (959-210, 539-300) = (749, 239);
    // pushed inside it is at most (1920-420, 1080-600) = (1500, 480); a negative y becomes 0.
    const Case cases[] = {
        {"first opening: centred on the first screen", std::nullopt, {left, right}, {749, 239}},
        {"left where it was", QPoint(100, 50), {left, right}, {100, 50}},
        {"on the second screen", QPoint(2000, 300), {left, right}, {2000, 300}},
        {"past the bottom right: moved inside", QPoint(1800, 900), {left}, {1500, 480}},
        {"its screen is gone: centred", QPoint(2000, 300), {left}, {749, 239}},
        {"above the top: moved down", QPoint(200, -40), {left}, {200, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case is named by SCOPED_TRACE, so a mismatch reports which placement rule it broke.
        EXPECT_EQ(SettingsWindowController::placement(c.remembered, size, c.screens), c.expected);
    }
}

} // namespace
