// The Settings window on a laptop's screen, framed by a real window manager.
// Display: 1366x768
// With everything that makes the form tall shown at once (the key and route
// rows, a shortcut clash, the microphone error, the hold key's clash) the
// window stays on the screen, its form scrolls, Cancel and Save stay in view
// and Tab reaches every control, scrolling it into view; pictures in dark and
// light under ui-shots/.

#include "Core/Shortcut/ShortcutConflictDetector.h"
#include "Helpers/Devices/AudioDeviceManager.h"
#include "Shared/KeyModifiers.h"
#include "Shared/KeyStroke.h"
#include "Shared/qml/OrvaneThemeQml.h"
#include "UI/Settings/HotkeyRecorderViewModel.h"
#include "UI/Settings/SettingsWindowController.h"
#include "support/FakeKeychain.h"
#include "support/fake/FakeShortcutProbe.h"
#include "support/QmlScene.h"
#include "support/QtTestPrinters.h"
#include "support/QuickItems.h"
#include "support/SettingsWindowStage.h"
#include "support/WaitUntil.h"
#include "support/WindowManagerDisplay.h"

#include <QAccessible>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

std::string describe(const QRectF& r)
{
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()).toStdString();
}

class SettingsWindowFitTest : public ::testing::Test, protected SettingsWindowParts {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(desktop.isOpen());
        ASSERT_TRUE(desktop.hasWindowManager()) << "run through scripts/wm-display.sh";
        qunsetenv("ORVANE_PROXY_BASE"); // a build without a proxy: the key and its route show
        defaults = std::make_unique<Defaults>(dir.path() + QStringLiteral("/engine.json"));
        // Everything that adds a line: the shortcut and the hold key (F11) held elsewhere, a microphone error.
        probe->taken = {{49, KeyModifiers::kOption}, {103, 0}};
        defaults->set(QStringLiteral("microphoneError"), true);
        defaults->set(QStringLiteral("holdToTalk"), true);
        defaults->set(QStringLiteral("holdToTalkKeyCode"), 103);
        settings = std::make_unique<AppSettings>(*defaults, QStringList{QStringLiteral("OrvaneEngine")});
        OrvaneTheme::setProvider(settings.get());
        OrvaneThemeQml::instance()->refresh();
        SettingsWindowController::Parts services = settingsWindowServices(*settings, devices, detector, scene.engine());
        services.form.rightAltIsAltGr = [] { return false; };
        controller = std::make_unique<SettingsWindowController>(services);
        controller->open();
        ASSERT_NE(window(), nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowActive(window(), scaledWaitMs(5000)));
    }
    void TearDown() override
    {
        controller.reset();
        OrvaneTheme::setProvider(nullptr);
        OrvaneThemeQml::instance()->refresh();
    }
    QQuickWindow* window() const { return controller ? controller->window() : nullptr; }
    QQuickItem* item(const QString& name) const { return findItem(window(), name); }
    QRectF sceneRect(QQuickItem* it) const { return it->mapRectToScene(QRectF(0, 0, it->width(), it->height())); }
    void settle()
    {
        desktop.sync();
        QTest::qWait(100);
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }
    void shoot(const QString& state)
    {
        for (const char* look : {"dark", "light"}) {
            defaults->set(QStringLiteral("appearance"), QString::fromLatin1(look));
            OrvaneThemeQml::instance()->refresh();
            settle();
            QmlScene::saveShot(window()->grabWindow(), QStringLiteral("settings-laptop-%1-%2").arg(state, QLatin1String(look)));
        }
    }
    // In the window and not covered: inside the window and, in the form, inside the scroll area's view.
    bool inView(QQuickItem* it) const
    {
        const QRectF r = sceneRect(it);
        QRectF bounds(0, 0, window()->width(), window()->height());
        QQuickItem* scroller = item(QStringLiteral("settingsScroller"));
        for (QQuickItem* up = it->parentItem(); up; up = up->parentItem()) {
            if (up == scroller) {
                bounds &= sceneRect(scroller);
                break;
            }
        }
        return bounds.adjusted(-0.5, -0.5, 0.5, 0.5).contains(r);
    }

    WindowManagerDisplay desktop;
};

TEST_F(SettingsWindowFitTest, TheTallestFormFitsALaptopScreenScrollsAndKeepsItsButtons)
{
    const QRect available = window()->screen()->availableGeometry();
    ASSERT_EQ(available.height(), 768) << "the display of this test is a laptop's";
    for (const char* line : {"hotkeyRecorderConflict0", "micWarning", "holdKeyRecorderConflict0", "routeText"})
        ASSERT_TRUE(waitUntil([&] { return shown(item(QString::fromLatin1(line))); })) << line;
    settle();

    // The frame the window manager put round it is on the screen, title bar included.
    ASSERT_TRUE(waitUntil([&] { return window()->frameMargins().top() > 0; })) << "framed by the window manager";
    ASSERT_TRUE(waitUntil([&] { return available.contains(window()->frameGeometry()); }))
        << describe(window()->frameGeometry()) << " on " << describe(available);
    QQuickItem* scroller = item(QStringLiteral("settingsScroller"));
    ASSERT_TRUE(scroller);
    EXPECT_GT(scroller->property("contentHeight").toReal(), scroller->height()) << "the form is taller than its view";
    {
        // Its scroll bar, the kit's, is named for a screen reader.
        QQuickItem* bar = nullptr;
        for (QQuickItem* it : scroller->findChildren<QQuickItem*>()) {
            if (it->inherits("QQuickScrollBar"))
                bar = it;
        }
        if (!bar) {
            for (QObject* it : scroller->children()) {
                if (it->inherits("QQuickScrollBar"))
                    bar = qobject_cast<QQuickItem*>(it);
            }
        }
        ASSERT_NE(bar, nullptr);
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(bar);
        ASSERT_NE(face, nullptr);
        EXPECT_EQ(face->text(QAccessible::Name), QStringLiteral("Vertical scroll bar"));
    }
    EXPECT_TRUE(textsOutsideWindow(window()).isEmpty()) << textsOutsideWindow(window()).join(QLatin1Char('\n')).toStdString();
    for (const char* button : {"cancelButton", "saveButton"})
        EXPECT_TRUE(inView(item(QString::fromLatin1(button)))) << button;
    shoot(QStringLiteral("top"));

    // Tab goes through every control; each one it reaches is scrolled into view,
    // and it comes to Cancel and Save.
    QStringList reached;
    for (int i = 0; i < 60 && !reached.contains(QStringLiteral("saveButton")); ++i) {
        QTest::keyClick(window(), Qt::Key_Tab);
        settle();
        QQuickItem* focused = window()->activeFocusItem();
        ASSERT_TRUE(focused);
        EXPECT_TRUE(inView(focused)) << focused->objectName().toStdString() << " at " << describe(sceneRect(focused));
        reached << focused->objectName();
    }
    EXPECT_TRUE(reached.contains(QStringLiteral("retentionPicker"))) << reached.join(',').toStdString();
    EXPECT_TRUE(reached.contains(QStringLiteral("cancelButton"))) << reached.join(',').toStdString();
    EXPECT_TRUE(reached.contains(QStringLiteral("saveButton"))) << reached.join(',').toStdString();
    EXPECT_GT(scroller->property("contentY").toReal(), 0) << "Tab scrolled the form";
    EXPECT_TRUE(textsOutsideWindow(window()).isEmpty());
    shoot(QStringLiteral("bottom"));
}

// The form opens with the keyboard on Save (Return saves, as before); Tab
// goes on from there.
TEST_F(SettingsWindowFitTest, OpensWithTheKeyboardOnSave)
{
    EXPECT_TRUE(waitUntil([&] { return window()->activeFocusItem() == item(QStringLiteral("saveButton")); }))
        << (window()->activeFocusItem() ? window()->activeFocusItem()->objectName().toStdString() : "nothing focused");
    settle();
    shoot(QStringLiteral("opened-focus"));
}

// A shortcut recorded while the form is scrolled to its top: the clash and
// its "Try … instead" are scrolled into view whole.
TEST_F(SettingsWindowFitTest, AClashRecordedBelowTheFoldIsScrolledIntoView)
{
    QQuickItem* scroller = item(QStringLiteral("settingsScroller"));
    ASSERT_TRUE(waitUntil([&] { return shown(item(QStringLiteral("hotkeyRecorderConflict0"))); }));
    settle();
    // A shorter screen: the field's clash starts below the fold.
    window()->setProperty("availableHeight", 420);
    scroller->setProperty("contentY", 0);
    settle();
    ASSERT_FALSE(inView(item(QStringLiteral("hotkeyRecorderConflict0")))) << "the field's clash starts below the fold";

    // Ctrl+K, which another program holds.
    probe->taken = {{40, KeyModifiers::kControl}};
    controller->viewModel()->hotkeyRecorder().click();
    settle();
    controller->viewModel()->hotkeyRecorder().handleStroke({40, KeyModifiers::kControl, true, false});
    ASSERT_TRUE(waitUntil([&] { return textOf(item(QStringLiteral("hotkeyRecorderValue"))) == QStringLiteral("Ctrl+K"); }));
    for (int i = 0; i < 5; ++i)
        settle();
    QQuickItem* warning = item(QStringLiteral("hotkeyRecorderConflict0"));
    QQuickItem* suggestion = item(QStringLiteral("hotkeyRecorderSuggestion0"));
    ASSERT_TRUE(shown(warning));
    ASSERT_TRUE(shown(suggestion));
    EXPECT_TRUE(textOf(warning).contains(QStringLiteral("Ctrl+K"))) << textOf(warning).toStdString();
    EXPECT_TRUE(textOf(suggestion).startsWith(QStringLiteral("Try "))) << textOf(suggestion).toStdString();
    EXPECT_TRUE(inView(warning)) << describe(sceneRect(warning)) << " contentY " << scroller->property("contentY").toReal();
    EXPECT_TRUE(inView(suggestion)) << describe(sceneRect(suggestion));
    EXPECT_TRUE(inView(item(QStringLiteral("saveButton"))));
    shoot(QStringLiteral("clash-recorded"));
}

// "Fix in Settings": a fresh form, and one already open and scrolled to its
// top, show the shortcut field with the keyboard on it and its clash in view.
TEST_F(SettingsWindowFitTest, OpenedToFixTheShortcutShowsItsFieldFocused)
{
    QQuickItem* scroller = item(QStringLiteral("settingsScroller"));
    for (const char* how : {"raised", "fresh"}) {
        SCOPED_TRACE(how);
        if (QByteArray(how) == "fresh") {
            controller->close();
            ASSERT_TRUE(waitUntil([&] { return !controller->isOpen(); }));
        } else {
            // A shorter screen, the form at its top: the field is below the fold.
            window()->setProperty("availableHeight", 420);
            scroller->setProperty("contentY", 0);
            settle();
            ASSERT_FALSE(inView(item(QStringLiteral("hotkeyRecorderBox"))));
        }
        controller->open({}, SettingsWindowController::Focus::shortcut);
        ASSERT_TRUE(QTest::qWaitForWindowActive(window(), scaledWaitMs(5000)));
        scroller = item(QStringLiteral("settingsScroller"));
        EXPECT_TRUE(waitUntil([&] {
            QQuickItem* focused = window()->activeFocusItem();
            return focused && focused->objectName() == QStringLiteral("hotkeyRecorderButton");
        })) << (window()->activeFocusItem() ? window()->activeFocusItem()->objectName().toStdString() : "nothing focused");
        for (int i = 0; i < 5; ++i)
            settle();
        for (const char* name : {"hotkeyRecorderBox", "hotkeyRecorderConflict0", "hotkeyRecorderSuggestion0"}) {
            QQuickItem* it = item(QString::fromLatin1(name));
            ASSERT_TRUE(it) << name;
            EXPECT_TRUE(inView(it)) << name << " at " << describe(sceneRect(it));
        }
        shoot(QStringLiteral("fix-shortcut-%1").arg(QLatin1String(how)));
    }
}

} // namespace
