// The onboarding window as drawn (offscreen): 640 x 560 and dark, progress
// dots and checklist rows in their status colours, one page at a time on the
// right, the completion page without dots; each page saved under ui-shots/.

#include "Shared/Defaults.h"
#include "Shared/KeyCodeTable.h"
#include "Shared/KeyModifiers.h"
#include "Shared/OrvaneNotification.h"
#include "Shared/SharedSettingsKeys.h"
#include "Shared/ToggleShortcutConflict.h"
#include "launcher/Engine/AppLauncher.h"
#include "launcher/Engine/EngineDefaults.h"
#include "launcher/Onboarding/AccessibilityStepViewModel.h"
#include "launcher/Onboarding/EngineConflictWatch.h"
#include "launcher/Onboarding/MicrophoneTestStepViewModel.h"
#include "launcher/Onboarding/OnboardingContainerViewModel.h"
#include "launcher/Onboarding/OnboardingWindow.h"
#include "launcher/Onboarding/ShortcutStepViewModel.h"
#include "platform/XdgPaths.h"
#include "support/BundleTree.h"
#include "support/KeyEvents.h"
#include "support/fake/ManualScheduler.h"
#include "support/Offscreen.h"
#include "support/OnboardingFixture.h"
#include "support/Pixels.h"
#include "support/QmlScene.h"
#include "support/QtTestPrinters.h"
#include "support/QuickItems.h"
#include "support/StdoutCapture.h"
#include "support/WaitUntil.h"

#include <QFile>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// The dark palette, written out as numbers (not read from the theme).
const QColor kCopper = rgbF(0.769, 0.518, 0.361);
// Success colour: done dots, completed checklist icons and success marks.
const QColor kSuccess = rgbF(0.42, 0.686, 0.478);
// Warning colour: skipped or failed steps and the message icon.
const QColor kWarning = rgbF(0.831, 0.627, 0.329);
// Error colour: refusals, a shortcut that is taken, and the recording icon.
const QColor kError = rgbF(0.769, 0.439, 0.439);

// Builds on OnboardingFixture, whose services(), scheduler and panes the tests below use. Each
// test gets its own window on the Welcome page.
class OnboardingViewsTest : public OnboardingFixture {
protected:
    void SetUp() override
    {
        // Pixel checks and screenshots assume the offscreen platform. The ASSERT stops SetUp
        // before a window is made elsewhere.
        ASSERT_TRUE(runsOffscreen());
        OnboardingFixture::SetUp();
        // The completion callback only counts calls, so the launch button's effect can be checked
        // through completions.
        window = std::make_unique<OnboardingWindow>(services(), [this] { ++completions; });
        window->present();
        // Waits until the window is exposed before any grab or click, or fails SetUp after the
        // scaled 5 s.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window->window(), scaledWaitMs(5000)));
    }

    // The onboarding state lives in the window's container. Tests advance steps through it
    // directly, instead of clicking each page.
    OnboardingState& state() { return window->container().state(); }
    // Items by objectName along the visual tree (delegates are not QObject children of the window).
    static void collect(QQuickItem* from, const QString& name, QList<QQuickItem*>* out)
    {
        // A depth-first walk through childItems. Matches come in visual-tree order, and first() in
        // item() is the first in that order.
        if (from->objectName() == name)
            out->append(from);
        for (QQuickItem* child : from->childItems())
            collect(child, name, out);
    }
    QList<QQuickItem*> items(const QString& name)
    {
        QList<QQuickItem*> out;
        // Starts at the window's contentItem, so only items in this window's scene are found.
        collect(window->window()->contentItem(), name, &out);
        return out;
    }
    QQuickItem* item(const QString& name)
    {
        const auto found = items(name);
        // Returns nullptr when nothing has that name. Callers that expect an item compare against
        // it or ASSERT on it.
        return found.isEmpty() ? nullptr : found.first();
    }
    // The visible item of that name on the current page (old pages may linger until deleted).
    QQuickItem* visibleItem(const QString& name)
    {
        // Shown means visible with opacity above zero. Pages being left, or fading items, stay in
        // the tree but are passed over.
        for (QQuickItem* it : items(name)) {
            if (it->isVisible() && it->opacity() > 0)
                return it;
        }
        return nullptr;
    }
    // Maps the item's own box to scene coordinates. A null item gives an empty QRect, so checks on
    // a missing item fail instead of dereferencing it.
    QRect rectOf(QQuickItem* it) { return it ? it->mapRectToScene(QRectF(0, 0, it->width(), it->height())).toRect() : QRect(); }
    QImage grab()
    {
        // Lets pending bindings and layout settle before grabWindow, so the image matches the
        // state just set.
        QCoreApplication::processEvents();
        return window->window()->grabWindow();
    }
    void click(const QString& name)
    {
        // Clicks the centre of the shown instance only. The events processed afterwards let the
        // click's effects land before the next check.
        QQuickItem* it = visibleItem(name);
        ASSERT_NE(it, nullptr) << name.toStdString();
        QTest::mouseClick(window->window(), Qt::LeftButton, {}, rectOf(it).center());
        QCoreApplication::processEvents();
    }
    // The text of the visible item of that name, or "<hidden>".
    QString text(const char* name)
    {
        QQuickItem* it = visibleItem(QString::fromLatin1(name));
        // Tests compare against "<hidden>" to assert that nothing of that name is shown.
        return it ? it->property("text").toString() : QStringLiteral("<hidden>");
    }
    // The engine stores a test's texts in its settings file, then posts `notice` to the Try It page.
    void engineSays(const QString& notice, const QString& raw = QString(), const QString& result = QString())
    {
        Defaults engine(EngineDefaults::engineFilePath());
        // Null texts leave existing keys untouched, so a later notice in the same attempt still
        // sees what an earlier call stored.
        if (!raw.isNull())
            engine.set(QStringLiteral("testTranscriptionRaw"), raw);
        if (!result.isNull())
            engine.set(QStringLiteral("testTranscriptionResult"), result);
        engine.synchronize();
        // The notice goes straight to the current page, not over the bus. The ASSERT fails unless
        // Try It is the current page.
        auto* page = qobject_cast<MicrophoneTestStepViewModel*>(window->container().page());
        ASSERT_NE(page, nullptr);
        page->onNotice(notice);
        QCoreApplication::processEvents();
    }
    // The engine's report that another program holds `key`+`modifiers`, with its free alternative.
    static void engineReportsConflict(quint16 key, quint64 modifiers, std::optional<quint16> suggestion, quint64 suggestionMods)
    {
        // Built from the modifier description and key name. For the default, the tests expect
        // "another application uses Alt+Space".
        const QString message = QStringLiteral("another application uses %1 \u2014 this shortcut won't work")
                                    .arg(KeyModifiers::modifierDescription(modifiers) + KeyCodeTable::keyName(key));
        // Stored under the shared conflict key in the engine's file, with the alternative when
        // there is one, so the page finds it at its next read.
        EngineDefaults::writeEngineValues(
            {{SharedSettingsKeys::toggleShortcutConflict,
              ToggleShortcutConflict{key, modifiers, message, suggestion, suggestionMods}.toMap()}});
    }
    // The engine's file without what an earlier window of this test stored.
    // (Removing the file is not enough: this process keeps the settings it
    // read and would write them back with the next value.)
    static void clearEngineFile()
    {
        Defaults engine(EngineDefaults::engineFilePath());
        // Every key this file's tests write into the engine file.
        for (const char* key : {"shortcutConfiguredByUser", "hotkeyKeyCode", "hotkeyModifiers", "toggleShortcutConflict",
                                "holdToTalk", "holdToTalkKeyCode", "testTranscriptionRaw", "testTranscriptionResult"})
            engine.remove(QString::fromLatin1(key));
        engine.synchronize();
    }
    // A new window on the first page (the engine's file as it stands).
    void reopen()
    {
        // The old window is destroyed first, so item searches only meet the new window's items.
        window.reset();
        window = std::make_unique<OnboardingWindow>(services(), [this] { ++completions; });
        window->present();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window->window(), scaledWaitMs(5000)));
    }
    bool insideWindow(QQuickItem* it)
    {
        // The whole rectangle must lie inside the window. A null item gives false.
        return it && QRect(0, 0, window->window()->width(), window->window()->height()).contains(rectOf(it));
    }
    // What Tab reaches, once round the window: each focused item's objectName,
    // "<hidden …>" for one not drawn, "<unnamed …>" for a control without a name.
    QStringList tabChain()
    {
        QQuickWindow* w = window->window();
        QStringList chain;
        QQuickItem* first = nullptr;
        // At most 40 presses. The walk stops when focus returns to the first item reached (one
        // round) or when nothing has focus.
        for (int i = 0; i < 40; ++i) {
            QTest::keyClick(w, Qt::Key_Tab);
            QCoreApplication::processEvents();
            QQuickItem* focused = w->activeFocusItem();
            if (!focused || focused == first)
                break;
            if (!first)
                first = focused;
            const QString name = focused->objectName();
            // Records a marker, not the name, for a focused item that is not drawn or a focused
            // control without text, so the check below can reject both.
            if (!shown(focused))
                chain << QStringLiteral("<hidden %1>").arg(name);
            else if (focused->property("text").toString().isEmpty())
                chain << QStringLiteral("<unnamed %1>").arg(name);
            else
                chain << name;
        }
        return chain;
    }
    // Every name is reached, nothing hidden or unnamed is, and each named control lies inside the window.
    void expectReachableByTab(const QStringList& names)
    {
        const QStringList chain = tabChain();
        for (const QString& name : names) {
            EXPECT_TRUE(chain.contains(name)) << name.toStdString() << " not in " << chain.join(' ').toStdString();
            // The bottom edge in the failure message shows how far below the window a control was
            // pushed.
            EXPECT_TRUE(insideWindow(visibleItem(name))) << name.toStdString() << " at " << rectOf(visibleItem(name)).bottom();
        }
        for (const QString& reached : chain)
            EXPECT_FALSE(reached.startsWith(QLatin1Char('<'))) << reached.toStdString();
    }
    // Samples the centre pixel of progress dot `index`.
    QColor dot(const QImage& image, int index) { return pixel(image, rectOf(item(QStringLiteral("progressDot%1").arg(index))).center()); }
    QColor rowIcon(const QImage& image, int index, const QColor& background)
    {
        QList<QQuickItem*> icon;
        collect(item(QStringLiteral("checklistRow%1").arg(index)), QStringLiteral("statusIcon"), &icon);
        // The icon's colour against the row's own fill. An invalid QColor when the row has no
        // status icon, which makes colour checks fail.
        return icon.isEmpty() ? QColor() : strongestInk(image, rectOf(icon.first()), background);
    }
    // The row's own background, right of its title.
    QColor rowFill(const QImage& image, int index)
    {
        const QRect row = rectOf(item(QStringLiteral("checklistRow%1").arg(index)));
        // 4 px in from the row's right edge at mid-height, away from the title.
        return pixel(image, {row.right() - 4, row.center().y()});
    }

    std::unique_ptr<OnboardingWindow> window;
    int completions = 0;
    QmlScene renderer; // software rendering, as the launcher draws
};

TEST_F(OnboardingViewsTest, WelcomeOpensDarkWithTheFirstStepCurrent)
{
    QQuickWindow* w = window->window();
    // The window is fixed at 640 x 560.
    EXPECT_EQ(w->size(), QSize(640, 560));
    EXPECT_EQ(w->title(), QStringLiteral("Orvane"));
    const QImage image = grab();
    QmlScene::saveShot(image, QStringLiteral("onboarding-welcome-dark"));

    // 10 px in from the bottom-right corner, sampled as the window background. Other tests reuse
    // this point.
    const QColor background = pixel(image, {630, 550});
    EXPECT_LT(background.lightness(), 60) << "not dark";
    EXPECT_TRUE(near(dot(image, 0), kCopper)) << dot(image, 0).name().toStdString();
    // Pending dots are white at 35 % over the background, within a tolerance of 4.
    for (int i = 1; i < 6; ++i)
        EXPECT_TRUE(near(dot(image, i), over(QColor(255, 255, 255), 0.35, background), 4)) << i;

    // The current row has the copper tint; the others none.
    const QColor plainRow = rowFill(image, 1);
    EXPECT_TRUE(near(rowFill(image, 0), over(kCopper, 0.1, plainRow), 3)) << rowFill(image, 0).name().toStdString();
    EXPECT_TRUE(near(rowIcon(image, 0, rowFill(image, 0)), kCopper, 10));
    // 640 - 180 - 1 = 459 px: the page area takes the width left of the window after the checklist
    // column and one more pixel.
    EXPECT_EQ(rectOf(item(QStringLiteral("pageArea"))).width(), 640 - 180 - 1);
    EXPECT_LE(visibleItem(QStringLiteral("tagline"))->width(), 360);
    EXPECT_NE(visibleItem(QStringLiteral("appIcon")), nullptr);

    // Get Started completes Welcome. Dot 0 turns to the success colour and dot 1 to copper.
    click(QStringLiteral("getStartedButton"));
    EXPECT_EQ(state().currentStep(), OnboardingStep::microphone);
    EXPECT_EQ(window->container().pageKind(), QStringLiteral("microphone"));
    const QImage next = grab();
    EXPECT_TRUE(near(dot(next, 0), kSuccess)) << dot(next, 0).name().toStdString();
    EXPECT_TRUE(near(dot(next, 1), kCopper));
    EXPECT_TRUE(near(rowIcon(next, 0, rowFill(next, 0)), kSuccess, 10));
}

TEST_F(OnboardingViewsTest, WaitingPagesOfferTheirSettingsAndTheirSkip)
{
    // Completing Welcome opens the microphone page, which shows its waiting block.
    state().completeCurrentStep();
    QCoreApplication::processEvents();
    ASSERT_NE(visibleItem(QStringLiteral("micWaitingBlock")), nullptr);
    QmlScene::saveShot(grab(), QStringLiteral("onboarding-microphone-dark"));
    // No system dialog comes on this desktop: the page says what it waits for.
    EXPECT_EQ(text("micTitle"), QStringLiteral("Getting the microphone ready"));
    EXPECT_EQ(text("micNoGrantText"),
              QStringLiteral("This desktop asks no permission for the microphone: Orvane records from your default input, "
                             "or the one you choose in Settings."));
    EXPECT_EQ(text("micWaitingText"), QStringLiteral("Starting the voice engine..."));
    EXPECT_EQ(text("openMicrophoneSettingsButton"), QStringLiteral("Open Sound Settings"));
    EXPECT_EQ(textsOutsideWindow(window->window()), QStringList());
    // Only the settings button and Skip are expected among the focusable controls, and both must
    // lie inside the window.
    expectReachableByTab({QStringLiteral("openMicrophoneSettingsButton"), QStringLiteral("skipButton")});
    click(QStringLiteral("openMicrophoneSettingsButton"));
    // The fake panes records each request, so one click leaves exactly one "open sound" entry and
    // no missing-program text.
    EXPECT_EQ(panes.calls, QStringList{QStringLiteral("open sound")});
    EXPECT_EQ(visibleItem(QStringLiteral("micSettingsMissingText")), nullptr);
    // Without a sound settings program the button says so, and what to install.
    panes.available = false;
    click(QStringLiteral("openMicrophoneSettingsButton"));
    QCoreApplication::processEvents();
    ASSERT_NE(visibleItem(QStringLiteral("micSettingsMissingText")), nullptr);
    EXPECT_EQ(text("micSettingsMissingText"), QStringLiteral("No sound settings program found \u2014 install pavucontrol"));
    EXPECT_EQ(textsOutsideWindow(window->window()), QStringList());
    QmlScene::saveShot(grab(), QStringLiteral("onboarding-microphone-no-sound-settings-dark"));
    panes.available = true;

    // Skip marks Microphone skipped and opens the accessibility page, which starts by checking.
    click(QStringLiteral("skipButton"));
    EXPECT_EQ(state().status(OnboardingStep::microphone), StepStatus::skipped);
    EXPECT_EQ(window->container().pageKind(), QStringLiteral("accessibility"));
    // Until the engine answers (its first check comes after half a second at best), only a neutral line.
    QmlScene::saveShot(grab(), QStringLiteral("onboarding-accessibility-checking-dark"));
    EXPECT_EQ(text("accessibilityTitle"), QStringLiteral("Checking keyboard access"));
    EXPECT_EQ(text("accessibilityCheckingText"), QStringLiteral("Checking that Orvane can hear your shortcut and type\u2026"));
    EXPECT_EQ(text("accessibilityMissingText"), QStringLiteral("<hidden>"));
    EXPECT_EQ(text("accessibilityFixText"), QStringLiteral("<hidden>"));
    EXPECT_EQ(textsOutsideWindow(window->window()), QStringList());
    // Five seconds pass with no answer, so the checking line gives way to the advice.
    scheduler.advance(std::chrono::seconds(5));
    QCoreApplication::processEvents();
    const QImage accessibility = grab();
    QmlScene::saveShot(accessibility, QStringLiteral("onboarding-accessibility-dark"));
    // Dot 1 and row 1 are the skipped Microphone step, drawn in the warning colour.
    EXPECT_TRUE(near(dot(accessibility, 1), kWarning)) << dot(accessibility, 1).name().toStdString();
    EXPECT_TRUE(near(rowIcon(accessibility, 1, rowFill(accessibility, 1)), kWarning, 10));
    // No answer: what is missing and how to get it; no picture of a settings list no desktop here has.
    EXPECT_EQ(text("accessibilityTitle"), QStringLiteral("Orvane needs an X session"));
    EXPECT_EQ(text("accessibilityCheckingText"), QStringLiteral("<hidden>"));
    EXPECT_TRUE(text("accessibilityMissingText").contains(QStringLiteral("XInput2 and XTest")));
    EXPECT_TRUE(text("accessibilityFixText").contains(QStringLiteral("log out, pick an **X11** (Xorg) session")));
    // These use item(), not visibleItem(), so the guide, badge and settings button must be absent,
    // not merely hidden.
    EXPECT_EQ(item(QStringLiteral("accessibilityGuide")), nullptr);
    EXPECT_EQ(item(QStringLiteral("calloutBadge")), nullptr);
    EXPECT_EQ(item(QStringLiteral("openAccessibilitySettingsButton")), nullptr);
    EXPECT_EQ(textsOutsideWindow(window->window()), QStringList());
    expectReachableByTab({QStringLiteral("skipButton")});

    // Skipping Accessibility: warning icon and dot; Shortcut becomes current with its tint.
    click(QStringLiteral("skipButton"));
    const QImage shortcut = grab();
    EXPECT_TRUE(near(dot(shortcut, 2), kWarning));
    EXPECT_TRUE(near(rowIcon(shortcut, 2, rowFill(shortcut, 2)), kWarning, 10));
    EXPECT_TRUE(near(dot(shortcut, 3), kCopper));
    // The current row's tint is compared against row 4's untinted fill.
    EXPECT_TRUE(near(rowFill(shortcut, 3), over(kCopper, 0.1, rowFill(shortcut, 4)), 3));
    EXPECT_NE(visibleItem(QStringLiteral("choiceBlock")), nullptr);
}

// The engine's answer as the Accessibility page shows it: a neutral line
// while it checks; the X session advice once it refused, or after a few
// seconds without a word; a grant moves on.
TEST_F(OnboardingViewsTest, AccessibilityPageAdvisesOnlyOnceTheEngineRefusedOrKeptSilent)
{
    // Each case gives the engine's stored answer, how long the scheduler runs, whether advice is
    // expected and the step the case ends on.
    const struct {
        const char* name;
        std::optional<bool> engineAnswer; // stored before the first check
        std::chrono::milliseconds after;
        bool advice;
        OnboardingStep endsOn;
    } cases[] = {
        {"checking", std::nullopt, std::chrono::milliseconds(4900), false, OnboardingStep::accessibility},
        {"refused", false, std::chrono::milliseconds(500), true, OnboardingStep::accessibility},
        {"no-answer", std::nullopt, std::chrono::milliseconds(5000), true, OnboardingStep::accessibility},
        {"granted", true, std::chrono::milliseconds(500), false, OnboardingStep::shortcut},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // The scope ends the Defaults after it synchronizes, before the window reopens and
            // reads the file.
            Defaults engine(EngineDefaults::engineFilePath());
            if (c.engineAnswer)
                engine.set(QStringLiteral("accessibilityGranted"), *c.engineAnswer);
            else
                engine.remove(QStringLiteral("accessibilityGranted"));
            engine.synchronize();
        }
        // A new window per case, so each one checks from its own first read.
        reopen();
        // Completing Welcome and Microphone opens the accessibility page.
        for (int i = 0; i < 2; ++i)
            state().completeCurrentStep();
        QCoreApplication::processEvents();
        ASSERT_EQ(window->container().pageKind(), QStringLiteral("accessibility"));
        EXPECT_EQ(text("accessibilityTitle"), QStringLiteral("Checking keyboard access")) << "as it opens";
        // "checking" stops 100 ms short of the 5 s after which "no-answer" gives advice. A stored
        // refusal or grant is acted on within 500 ms.
        scheduler.advance(c.after);
        QCoreApplication::processEvents();
        QmlScene::saveShot(grab(), QStringLiteral("onboarding-accessibility-%1-dark").arg(QLatin1String(c.name)));
        if (c.endsOn != OnboardingStep::accessibility) {
            // The grant is on screen (and read out) before the page moves on.
            EXPECT_EQ(state().currentStep(), OnboardingStep::accessibility);
            EXPECT_EQ(text("accessibilityResult"), AccessibilityStepViewModel::kResult);
            scheduler.advance(WaitingStepViewModel::kResultPause);
            QCoreApplication::processEvents();
        }
        EXPECT_EQ(state().currentStep(), c.endsOn);
        // The granted case ends here. The checks below only concern pages still on Accessibility.
        if (c.endsOn != OnboardingStep::accessibility)
            continue;
        EXPECT_EQ(text("accessibilityTitle"),
                  c.advice ? QStringLiteral("Orvane needs an X session") : QStringLiteral("Checking keyboard access"));
        // The checking line and the fix text are never shown together: one appears exactly when
        // the other does not.
        EXPECT_EQ(text("accessibilityCheckingText") != QStringLiteral("<hidden>"), !c.advice);
        EXPECT_EQ(text("accessibilityFixText") != QStringLiteral("<hidden>"), c.advice);
        EXPECT_EQ(textsOutsideWindow(window->window()), QStringList());
        expectReachableByTab({QStringLiteral("skipButton")});
    }
}

TEST_F(OnboardingViewsTest, ShortcutPageRecordsACombinationShowsItSetThenMovesOn)
{
    // Three completions open the shortcut page on its choice block.
    for (int i = 0; i < 3; ++i)
        state().completeCurrentStep();
    QCoreApplication::processEvents();
    const QImage choice = grab();
    QmlScene::saveShot(choice, QStringLiteral("onboarding-shortcut-choice-dark"));
    ASSERT_NE(visibleItem(QStringLiteral("choiceBlock")), nullptr);
    EXPECT_EQ(visibleItem(QStringLiteral("confirmationBlock")), nullptr);
    EXPECT_EQ(visibleItem(QStringLiteral("defaultShortcutText"))->property("text").toString(),
              QStringLiteral("Default: **Alt + Space**"));
    const QColor background = pixel(choice, {630, 550});
    const QRect useDefault = rectOf(visibleItem(QStringLiteral("useDefaultButton")));
    // 4 px inside its left edge, Use Default is copper: drawn as the main button.
    EXPECT_TRUE(near(pixel(choice, {useDefault.left() + 4, useDefault.center().y()}), kCopper, 3));

    click(QStringLiteral("recordCustomButton"));
    const QImage listening = grab();
    QmlScene::saveShot(listening, QStringLiteral("onboarding-shortcut-recording-dark"));
    QQuickItem* listeningText = visibleItem(QStringLiteral("listeningText"));
    ASSERT_NE(listeningText, nullptr);
    const QRect sheet = rectOf(visibleItem(QStringLiteral("recorderSheet")));
    // The recorder sheet is 400 x 250, centred in the 640 x 560 window.
    EXPECT_EQ(sheet.size(), QSize(400, 250));
    EXPECT_EQ(sheet.center(), QRect(0, 0, 640, 560).center());
    // The sheet's fill is sampled 8 px inside its top-left corner, as the background for the
    // listening text's colour.
    const QColor sheetFill = pixel(listening, {sheet.left() + 8, sheet.top() + 8});
    EXPECT_TRUE(near(strongestInk(listening, rectOf(listeningText), sheetFill), kCopper, 12));
    // The page behind is dimmed.
    EXPECT_LT(pixel(listening, {630, 550}).lightness(), background.lightness());

    // Holds Control and Shift, then presses D, as X key symbols with the matching Qt modifiers.
    typeCombo(window->window(), {{{XKey::controlL, Qt::ControlModifier}, {XKey::shiftL, Qt::ShiftModifier}}, XKey::d});
    QCoreApplication::processEvents();
    const QImage confirmed = grab();
    QmlScene::saveShot(confirmed, QStringLiteral("onboarding-shortcut-confirmed-dark"));
    EXPECT_EQ(visibleItem(QStringLiteral("listeningText")), nullptr);
    ASSERT_NE(visibleItem(QStringLiteral("confirmationBlock")), nullptr);
    EXPECT_EQ(visibleItem(QStringLiteral("confirmedText"))->property("text").toString(),
              QStringLiteral("**Ctrl + Shift + D** is set"));
    const QRect icon = rectOf(visibleItem(QStringLiteral("confirmedIcon")));
    EXPECT_TRUE(near(strongestInk(confirmed, icon, background), kSuccess, 6));
    // Centred on the page (the area right of the checklist, 32 in from each side).
    EXPECT_NEAR(icon.center().x(), 181 + (640 - 181) / 2, 2);
    // Confirmed but not yet moved on.
    EXPECT_EQ(state().currentStep(), OnboardingStep::shortcut);

    // After 1.2 s of scheduler time, a confirmed shortcut moves on to Hold to Talk.
    scheduler.advance(std::chrono::milliseconds(1200));
    QCoreApplication::processEvents();
    EXPECT_EQ(state().currentStep(), OnboardingStep::holdToTalk);
    EXPECT_EQ(window->container().pageKind(), QStringLiteral("holdToTalk"));
}


// The engine could not take Alt+Space (another program holds it): the
// Shortcut page says so under the shortcut it shows, with the engine's free
// alternative one click away; a recorded shortcut the engine then reports as
// held waits on the page; Try It warns of a dead armed shortcut the same way.
TEST_F(OnboardingViewsTest, ShortcutHeldElsewhereIsSaidWithItsAlternativeOnBothPages)
{
    // A short name for the static helper used four times below.
    const auto engineReports = &OnboardingViewsTest::engineReportsConflict;
    // The engine reports the default as held, with the free alternative the texts below name as
    // Ctrl + Space.
    engineReports(49, KeyModifiers::kOption, 49, KeyModifiers::kControl);
    for (int i = 0; i < 3; ++i)
        state().completeCurrentStep();
    QCoreApplication::processEvents();
    auto* page = qobject_cast<ShortcutStepViewModel*>(window->container().page());
    ASSERT_NE(page, nullptr);
    QmlScene::saveShot(grab(), QStringLiteral("onboarding-shortcut-conflict-dark"));
    // The conflict line is prefixed with a warning sign.
    EXPECT_EQ(text("conflictText"), QStringLiteral("\u26a0 another application uses Alt+Space \u2014 this shortcut won't work"));
    EXPECT_EQ(text("conflictSuggestion"), QStringLiteral("Try Ctrl + Space instead"));
    EXPECT_EQ(textsOutsideWindow(window->window()), QStringList());

    // One click: the alternative is confirmed and offered to the engine at once.
    click(QStringLiteral("conflictSuggestion"));
    EXPECT_EQ(text("confirmedText"), QStringLiteral("**Ctrl + Space** is set"));
    EXPECT_EQ(text("conflictText"), QStringLiteral("<hidden>"));
    Defaults engine(EngineDefaults::engineFilePath());
    EXPECT_EQ(engine.integer(QStringLiteral("hotkeyKeyCode")), 49);
    EXPECT_EQ(engine.integer(QStringLiteral("hotkeyModifiers")), qint64(KeyModifiers::kControl));

    // The engine answers that Ctrl+Space is held too: the page stays with the warning.
    engineReports(49, KeyModifiers::kControl, std::nullopt, 0);
    // The page's conflict watch is refreshed so it reads the new report before time advances.
    page->conflicts().refresh();
    QCoreApplication::processEvents();
    // 3 s is well past the 1.2 s after which a confirmed shortcut moves on. With the conflict
    // shown, the step stays.
    scheduler.advance(std::chrono::seconds(3));
    QCoreApplication::processEvents();
    EXPECT_EQ(state().currentStep(), OnboardingStep::shortcut);
    QmlScene::saveShot(grab(), QStringLiteral("onboarding-shortcut-confirmed-conflict-dark"));
    EXPECT_EQ(text("conflictText"), QStringLiteral("\u26a0 another application uses Ctrl+Space \u2014 this shortcut won't work"));
    EXPECT_EQ(text("conflictSuggestion"), QStringLiteral("<hidden>"));
    EXPECT_EQ(textsOutsideWindow(window->window()), QStringList());
    // Continue moves on despite the warning.
    click(QStringLiteral("continueButton"));
    EXPECT_EQ(state().currentStep(), OnboardingStep::holdToTalk);

    // Try It with the armed shortcut dead.
    engineReports(49, KeyModifiers::kControl, 96, 0);
    state().completeCurrentStep();
    QCoreApplication::processEvents();
    auto* tryIt = qobject_cast<MicrophoneTestStepViewModel*>(window->container().page());
    ASSERT_NE(tryIt, nullptr);
    QmlScene::saveShot(grab(), QStringLiteral("onboarding-try-it-conflict-dark"));
    EXPECT_EQ(text("conflictText"), QStringLiteral("\u26a0 another application uses Ctrl+Space \u2014 this shortcut won't work"));
    EXPECT_EQ(text("conflictSuggestion"), QStringLiteral("Try Key 96 instead"));
    EXPECT_EQ(textsOutsideWindow(window->window()), QStringList());
    QQuickItem* skip = visibleItem(QStringLiteral("skipButton"));
    ASSERT_NE(skip, nullptr);
    // Skip's bottom edge must not pass the window's 560 px height.
    EXPECT_LE(rectOf(skip).bottom(), 560);
    // Taking the alternative from Try It writes code 96 with modifiers 0 and updates the shortcut
    // the page shows.
    click(QStringLiteral("conflictSuggestion"));
    Defaults after(EngineDefaults::engineFilePath());
    EXPECT_EQ(after.integer(QStringLiteral("hotkeyKeyCode")), 96);
    EXPECT_EQ(after.integer(QStringLiteral("hotkeyModifiers")), 0);
    EXPECT_EQ(text("shortcutText"), QStringLiteral("Key 96"));
    EXPECT_EQ(text("conflictText"), QStringLiteral("<hidden>"));
}

// A recorded combination another program holds gets no success mark: the
// page calls it taken, keeps the engine's free alternative as its main
// button (focused: Enter takes it) and offers to record another or keep it.
TEST_F(OnboardingViewsTest, ARecordedShortcutAnotherProgramHoldsIsCalledTakenNotSet)
{
    for (int i = 0; i < 3; ++i)
        state().completeCurrentStep();
    QCoreApplication::processEvents();
    auto* page = qobject_cast<ShortcutStepViewModel*>(window->container().page());
    ASSERT_NE(page, nullptr);
    const QColor background = pixel(grab(), {630, 550});
    click(QStringLiteral("recordCustomButton"));
    // Holds Super and presses Space. The page confirms it with kCommand as the modifiers.
    typeCombo(window->window(), {{{XKey::superL, Qt::MetaModifier}}, XKey::space});
    QCoreApplication::processEvents();
    ASSERT_TRUE(page->confirmed());
    ASSERT_EQ(page->modifiers(), KeyModifiers::kCommand);

    // The engine's verdict on what the page offered it.
    engineReportsConflict(49, KeyModifiers::kCommand, 49, KeyModifiers::kControl);
    page->conflicts().refresh();
    QCoreApplication::processEvents();
    scheduler.advance(std::chrono::seconds(3));
    // Polls until the suggestion is both shown and holding focus.
    EXPECT_TRUE(waitUntil([&] {
        QQuickItem* way = visibleItem(QStringLiteral("conflictSuggestion"));
        return way && window->window()->activeFocusItem() == way;
    })) << "the free alternative is not focused";
    const QImage taken = grab();
    QmlScene::saveShot(taken, QStringLiteral("onboarding-shortcut-recorded-taken-dark"));
    EXPECT_EQ(state().currentStep(), OnboardingStep::shortcut);
    EXPECT_EQ(text("confirmedText"), QStringLiteral("**Super + Space** is taken"));
    EXPECT_EQ(text("conflictText"), QStringLiteral("\u26a0 another application uses Super+Space \u2014 this shortcut won't work"));
    const QRect icon = rectOf(visibleItem(QStringLiteral("confirmedIcon")));
    // The icon must be far from the success colour (tolerance 40) and close to the error colour.
    EXPECT_FALSE(near(strongestInk(taken, icon, background), kSuccess, 40)) << "a success mark";
    EXPECT_TRUE(near(strongestInk(taken, icon, background), kError, 12)) << strongestInk(taken, icon, background).name().toStdString();
    EXPECT_EQ(text("conflictSuggestion"), QStringLiteral("Try Ctrl + Space instead"));
    const QRect suggestion = rectOf(visibleItem(QStringLiteral("conflictSuggestion")));
    // Copper at the suggestion's left edge: it is now drawn as the main button.
    EXPECT_TRUE(near(pixel(taken, {suggestion.left() + 4, suggestion.center().y()}), kCopper, 3)) << "not the main button";
    EXPECT_EQ(text("recordAgainButton"), QStringLiteral("Record Another"));
    EXPECT_EQ(text("continueButton"), QStringLiteral("Keep It Anyway"));
    EXPECT_EQ(textsOutsideWindow(window->window()), QStringList());
    expectReachableByTab({QStringLiteral("conflictSuggestion"), QStringLiteral("recordAgainButton"), QStringLiteral("continueButton")});

    // Record Another opens the sheet again; Enter then takes the free one.
    click(QStringLiteral("recordAgainButton"));
    EXPECT_TRUE(page->isRecording());
    click(QStringLiteral("cancelRecordingButton"));
    EXPECT_EQ(text("confirmedText"), QStringLiteral("**Super + Space** is taken"));
    // Focus is put on the suggestion by hand, so Return presses it.
    visibleItem(QStringLiteral("conflictSuggestion"))->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(window->window(), Qt::Key_Return);
    QCoreApplication::processEvents();
    const QImage free = grab();
    QmlScene::saveShot(free, QStringLiteral("onboarding-shortcut-recorded-free-dark"));
    EXPECT_EQ(text("confirmedText"), QStringLiteral("**Ctrl + Space** is set"));
    EXPECT_TRUE(near(strongestInk(free, rectOf(visibleItem(QStringLiteral("confirmedIcon"))), background), kSuccess, 6));
    // Once the shortcut is set, Record Another is hidden.
    EXPECT_EQ(text("recordAgainButton"), QStringLiteral("<hidden>"));
    // The usual 1.2 s moves on, and the engine file holds the alternative's modifiers.
    scheduler.advance(std::chrono::milliseconds(1200));
    QCoreApplication::processEvents();
    EXPECT_EQ(state().currentStep(), OnboardingStep::holdToTalk);
    Defaults engine(EngineDefaults::engineFilePath());
    EXPECT_EQ(engine.integer(QStringLiteral("hotkeyModifiers")), qint64(KeyModifiers::kControl));
}

TEST_F(OnboardingViewsTest, HoldToTalkPageCapturesAKeyAndShowsWhyOneIsRefused)
{
    // Four completions open the hold-to-talk page on its default key.
    for (int i = 0; i < 4; ++i)
        state().completeCurrentStep();
    QCoreApplication::processEvents();
    const QImage choosing = grab();
    QmlScene::saveShot(choosing, QStringLiteral("onboarding-hold-to-talk-choosing-dark"));
    EXPECT_EQ(visibleItem(QStringLiteral("holdKeyText"))->property("text").toString(), QStringLiteral("Right Alt"));
    EXPECT_EQ(visibleItem(QStringLiteral("rejectionText")), nullptr);
    const QRect field = rectOf(visibleItem(QStringLiteral("holdKeyField")));
    const QColor background = pixel(choosing, {630, 550});
    // The field's fill is sampled 6 px in from its left edge before capturing, only to report the
    // idle colour if the check below fails.
    const QColor idleFill = pixel(choosing, {field.left() + 6, field.center().y()});

    click(QStringLiteral("changeKeyButton"));
    const QImage capturing = grab();
    QmlScene::saveShot(capturing, QStringLiteral("onboarding-hold-to-talk-capturing-dark"));
    EXPECT_EQ(visibleItem(QStringLiteral("holdKeyText"))->property("text").toString(), QStringLiteral("Press a key..."));
    EXPECT_EQ(visibleItem(QStringLiteral("changeKeyButton"))->property("text").toString(), QStringLiteral("Cancel"));
    // While capturing, the field is copper at 8 % over the background, within 3.
    EXPECT_TRUE(near(pixel(capturing, {field.left() + 6, field.center().y()}), over(kCopper, 0.08, background), 3))
        << pixel(capturing, {field.left() + 6, field.center().y()}).name().toStdString() << " idle "
        << idleFill.name().toStdString();

    // A Super key is refused. The reason fades in, so the test waits for full opacity before
    // reading its colour.
    sendKey(window->window(), XKey::superL);
    QCoreApplication::processEvents();
    // The reason fades in.
    ASSERT_TRUE(waitUntil([&] {
        QQuickItem* shown = visibleItem(QStringLiteral("rejectionText"));
        return shown && shown->opacity() == 1.0;
    }));
    const QImage refused = grab();
    QmlScene::saveShot(refused, QStringLiteral("onboarding-hold-to-talk-refused-dark"));
    QQuickItem* reason = visibleItem(QStringLiteral("rejectionText"));
    EXPECT_TRUE(near(strongestInk(refused, rectOf(reason), background), kError, 12))
        << strongestInk(refused, rectOf(reason), background).name().toStdString();

    // F6 is accepted and replaces the key text. The refusal then fades out.
    sendKey(window->window(), XKey::f6);
    QCoreApplication::processEvents();
    EXPECT_EQ(visibleItem(QStringLiteral("holdKeyText"))->property("text").toString(), QStringLiteral("F6"));
    // The refusal was about another key: it fades out with the choice.
    EXPECT_TRUE(waitUntil([&] { return visibleItem(QStringLiteral("rejectionText")) == nullptr; }));
    // The page's main button has the keyboard again: Enter enables.
    EXPECT_EQ(window->window()->activeFocusItem(), visibleItem(QStringLiteral("enableButton")));
    QmlScene::saveShot(grab(), QStringLiteral("onboarding-hold-to-talk-chosen-dark"));
    click(QStringLiteral("enableButton"));
    EXPECT_EQ(state().currentStep(), OnboardingStep::microphoneTest);
    // readEngineSettings gives a value that tests false when there is nothing to read, hence the
    // ASSERT before dereferencing.
    const auto engine = EngineDefaults::readEngineSettings();
    ASSERT_TRUE(engine);
    // The F6 chosen above is expected in the file as key code 97, with hold-to-talk on.
    EXPECT_EQ(engine->integer(QStringLiteral("holdToTalkKeyCode")), 97);
    EXPECT_TRUE(engine->boolean(QStringLiteral("holdToTalk")));
}

TEST_F(OnboardingViewsTest, SkippedStepsEndOnTheCompletionPageWithItsWarnings)
{
    // Welcome, Microphone and Accessibility complete. Shortcut is skipped through the state, and
    // two page skips cover Hold to Talk and Try It.
    for (int i = 0; i < 3; ++i)
        state().completeCurrentStep();
    // The Shortcut page has no skip of its own; the state's skip stands in for it.
    state().skipCurrentStep();
    QCoreApplication::processEvents();
    for (int i = 0; i < 2; ++i)
        click(QStringLiteral("skipButton"));
    EXPECT_EQ(state().status(OnboardingStep::holdToTalk), StepStatus::skipped);
    EXPECT_EQ(state().status(OnboardingStep::microphoneTest), StepStatus::skipped);
    EXPECT_TRUE(state().isFinished());
    const QImage image = grab();
    QmlScene::saveShot(image, QStringLiteral("onboarding-completion-warnings-dark"));
    // The dots are hidden on the completion page, and no Get Started button is shown.
    EXPECT_FALSE(item(QStringLiteral("progressDots"))->isVisible());
    EXPECT_EQ(visibleItem(QStringLiteral("getStartedButton")), nullptr);
    ASSERT_NE(visibleItem(QStringLiteral("warningsBox")), nullptr);
    // One warning row for each skipped step, so rows 0 to 2 and no row 3.
    for (int i = 0; i < 3; ++i)
        EXPECT_NE(visibleItem(QStringLiteral("warningRow%1").arg(i)), nullptr) << i;
    EXPECT_EQ(visibleItem(QStringLiteral("warningRow3")), nullptr);
    // The checklist stays, every row done.
    for (int i = 0; i < 6; ++i)
        EXPECT_TRUE(item(QStringLiteral("checklistRow%1").arg(i))->isVisible());
    // The done icon is in the success colour, since no step failed.
    EXPECT_TRUE(near(strongestInk(image, rectOf(visibleItem(QStringLiteral("doneIcon"))), pixel(image, {630, 550})), kSuccess, 10));

    // The launch button calls the completion callback once.
    click(QStringLiteral("launchButton"));
    EXPECT_EQ(completions, 1);
}

// Try It ended in the engine's message on both cards: the last page is not
// "all set", says what failed and what to do in the warnings box, and the
// checklist does not tick Try It.
TEST_F(OnboardingViewsTest, ATryItThatGaveNoTextEndsAlmostReadyWithWhatToDo)
{
    // Five completions open Try It.
    for (int i = 0; i < 5; ++i)
        state().completeCurrentStep();
    QCoreApplication::processEvents();
    const QString message = QStringLiteral("On-device model download failed: Could not connect to the server.");
    // On each card, a start and then a message result. The message is shown without its
    // parentheses, and Next moves on.
    for (int card = 0; card < 2; ++card) {
        engineSays(OrvaneNotification::testRecordingStarted);
        engineSays(OrvaneNotification::testResultReady, QString(), QLatin1Char('(') + message + QLatin1Char(')'));
        EXPECT_EQ(text("messageText"), message);
        click(QStringLiteral("nextButton"));
    }
    ASSERT_TRUE(state().isFinished());
    const QImage image = grab();
    QmlScene::saveShot(image, QStringLiteral("onboarding-completion-try-it-failed-dark"));
    EXPECT_EQ(text("completionTitle"), QStringLiteral("Almost ready"));
    ASSERT_NE(visibleItem(QStringLiteral("warningsBox")), nullptr);
    QQuickItem* row = visibleItem(QStringLiteral("warningRow0"));
    ASSERT_NE(row, nullptr);
    QStringList words;
    // Collects the texts of the row's direct children that have a text property. Exactly one is
    // expected: the full warning.
    for (QQuickItem* child : row->childItems())
        if (const QVariant t = child->property("text"); t.isValid())
            words << t.toString();
    // The warning is the prefix, the message, and the advice for a failed model download.
    EXPECT_EQ(words, QStringList{QStringLiteral("Try It didn't work: ") + message
                                 + QStringLiteral(" Add an API key in Settings, or put the on-device model file in place, then dictate again.")});
    EXPECT_EQ(visibleItem(QStringLiteral("warningRow1")), nullptr);
    QQuickItem* tryItIcon = findItem(item(QStringLiteral("checklistRow5")), QStringLiteral("statusIcon"));
    ASSERT_NE(tryItIcon, nullptr);
    // The Try It row shows the exclamation icon, while the completed Microphone row keeps its
    // checkmark.
    EXPECT_EQ(tryItIcon->property("name").toString(), QStringLiteral("exclamationmark-circle-fill"));
    QQuickItem* micIcon = findItem(item(QStringLiteral("checklistRow1")), QStringLiteral("statusIcon"));
    EXPECT_EQ(micIcon->property("name").toString(), QStringLiteral("checkmark"));
    // The done icon takes the warning colour after a failed step.
    EXPECT_TRUE(near(strongestInk(image, rectOf(visibleItem(QStringLiteral("doneIcon"))), pixel(image, {630, 550})), kWarning, 10));
}

TEST_F(OnboardingViewsTest, NothingSkippedMeansNoWarnings)
{
    // All six steps completed: the "all set" title, no warnings box, and the launch button.
    for (int i = 0; i < 6; ++i)
        state().completeCurrentStep();
    QCoreApplication::processEvents();
    QmlScene::saveShot(grab(), QStringLiteral("onboarding-completion-dark"));
    EXPECT_EQ(text("completionTitle"), QStringLiteral("You're all set!"));
    EXPECT_EQ(visibleItem(QStringLiteral("warningsBox")), nullptr);
    EXPECT_NE(visibleItem(QStringLiteral("launchButton")), nullptr);
}

TEST_F(OnboardingViewsTest, TryItPageDrawnInEachStateOfAnAttempt)
{
    // Stored before Try It opens, so the instructions show this combination and a hold key, as the
    // expected texts spell out.
    EngineDefaults::writeEngineValues({{QStringLiteral("hotkeyKeyCode"), 2},
                                       {QStringLiteral("hotkeyModifiers"), 0xC0000},
                                       {QStringLiteral("holdToTalk"), true},
                                       {QStringLiteral("holdToTalkKeyCode"), 61}});
    for (int i = 0; i < 5; ++i)
        state().completeCurrentStep();
    QCoreApplication::processEvents();
    auto* page = qobject_cast<MicrophoneTestStepViewModel*>(window->container().page());
    ASSERT_NE(page, nullptr);

    const QImage ready = grab();
    QmlScene::saveShot(ready, QStringLiteral("onboarding-try-it-ready-dark"));
    const QColor background = pixel(ready, {630, 550});
    EXPECT_EQ(text("cardTitle"), QStringLiteral("Email Sample"));
    EXPECT_EQ(text("shortcutText"), QStringLiteral("Ctrl + Alt + D"));
    EXPECT_EQ(text("holdText"), QStringLiteral("Hold Right Alt"));
    EXPECT_NE(visibleItem(QStringLiteral("holdDivider")), nullptr);
    // The sample text opens with a curly quotation mark.
    EXPECT_TRUE(text("sampleText").startsWith(QStringLiteral("\u201CEmail to Maren")));
    EXPECT_TRUE(near(strongestInk(ready, rectOf(visibleItem(QStringLiteral("cardIcon"))), background), kCopper, 12));
    // Everything fits above the skip link.
    EXPECT_LE(rectOf(visibleItem(QStringLiteral("instructionsPanel"))).bottom(),
              rectOf(visibleItem(QStringLiteral("skipButton"))).top());

    engineSays(OrvaneNotification::testRecordingStarted);
    // Sixty-five scheduler seconds show as 65s.
    scheduler.advance(std::chrono::seconds(65));
    QCoreApplication::processEvents();
    const QImage recording = grab();
    QmlScene::saveShot(recording, QStringLiteral("onboarding-try-it-recording-dark"));
    EXPECT_EQ(text("recordingSeconds"), QStringLiteral("Recording... 65s"));
    // The stop hint names both ways to stop: the shortcut and releasing the hold key.
    EXPECT_EQ(text("stopHint"), QStringLiteral("Press **Ctrl + Alt + D** or release **Right Alt** to stop"));
    EXPECT_TRUE(near(strongestInk(recording, rectOf(visibleItem(QStringLiteral("recordingIcon"))), background), kError, 12));

    engineSays(OrvaneNotification::testRecordingStopped);
    QmlScene::saveShot(grab(), QStringLiteral("onboarding-try-it-processing-dark"));
    EXPECT_NE(visibleItem(QStringLiteral("processingSpinner")), nullptr);
    // In processing, the spinner shows with the sample text still on screen.
    EXPECT_NE(visibleItem(QStringLiteral("sampleBox")), nullptr);

    // Raw text alone shows in curly quotes in the pending panel, which replaces the sample box.
    engineSays(OrvaneNotification::testRawReady, QStringLiteral("email to maren about the meeting hey maren"));
    QmlScene::saveShot(grab(), QStringLiteral("onboarding-try-it-raw-pending-dark"));
    EXPECT_EQ(text("rawText"), QStringLiteral("\u201Cemail to maren about the meeting hey maren\u201D"));
    EXPECT_NE(visibleItem(QStringLiteral("pendingPanel")), nullptr);
    EXPECT_EQ(visibleItem(QStringLiteral("sampleBox")), nullptr);

    // The formatted result replaces the pending panel. Its panel is copper at 8 % over the
    // background.
    engineSays(OrvaneNotification::testResultReady, QString(), QStringLiteral("Hey Maren,\n\nI can\u2019t make it tomorrow."));
    const QImage result = grab();
    QmlScene::saveShot(result, QStringLiteral("onboarding-try-it-result-dark"));
    EXPECT_EQ(visibleItem(QStringLiteral("pendingPanel")), nullptr);
    EXPECT_EQ(text("resultTitle"), QStringLiteral("Orvane formatted it as:"));
    const QRect formatted = rectOf(visibleItem(QStringLiteral("formattedPanel")));
    EXPECT_TRUE(near(pixel(result, {formatted.left() + 6, formatted.center().y()}), over(kCopper, 0.08, background), 3))
        << pixel(result, {formatted.left() + 6, formatted.center().y()}).name().toStdString();

    click(QStringLiteral("nextButton"));
    EXPECT_EQ(text("cardTitle"), QStringLiteral("To-do Sample"));
    EXPECT_EQ(text("subtitle"), QStringLiteral("Now try a list - just read it naturally."));
    QmlScene::saveShot(grab(), QStringLiteral("onboarding-try-it-todo-ready-dark"));

    engineSays(OrvaneNotification::testRecordingStarted);
    engineSays(OrvaneNotification::testResultReady, QString(), QStringLiteral("(No speech detected - make sure your mic is working)"));
    const QImage message = grab();
    QmlScene::saveShot(message, QStringLiteral("onboarding-try-it-message-dark"));
    EXPECT_EQ(text("messageText"), QStringLiteral("No speech detected - make sure your mic is working"));
    EXPECT_EQ(visibleItem(QStringLiteral("rawPanel")), nullptr);
    EXPECT_TRUE(near(strongestInk(message, rectOf(visibleItem(QStringLiteral("messageIcon"))), background), kWarning, 12));
    click(QStringLiteral("tryAgainButton"));
    EXPECT_NE(visibleItem(QStringLiteral("readyView")), nullptr);
    EXPECT_EQ(text("cardTitle"), QStringLiteral("To-do Sample"));

    // Skip marks Try It skipped and finishes the onboarding.
    click(QStringLiteral("skipButton"));
    EXPECT_EQ(state().status(OnboardingStep::microphoneTest), StepStatus::skipped);
    EXPECT_TRUE(state().isFinished());
}

// Try It with no model on this machine and no way to fetch it: the page says
// why and where a model placed by hand goes, the whole path wrapped inside
// the window, with Try Again and Skip still in reach.
TEST_F(OnboardingViewsTest, TryItSaysWhereAModelPlacedByHandGoes)
{
    for (int i = 0; i < 5; ++i)
        state().completeCurrentStep();
    QCoreApplication::processEvents();
    // The full path the engine names for a model placed by hand.
    const QString place =
        XdgPaths::cacheHome() + QStringLiteral("/com.kestrelworks.orvane.engine/huggingface/ggml-small.bin");
    const QString message = QStringLiteral("On-device model download failed: Could not connect to the server."
                                           " To add it by hand, put the model file at ") + place;
    engineSays(OrvaneNotification::testRecordingStarted);
    engineSays(OrvaneNotification::testResultReady, QString(), QLatin1Char('(') + message + QLatin1Char(')'));
    const QImage shot = grab();
    QmlScene::saveShot(shot, QStringLiteral("onboarding-try-it-model-download-failed-dark"));
    EXPECT_EQ(text("messageText"), message);
    // The long path must wrap: no text item may extend past the window.
    EXPECT_EQ(textsOutsideWindow(window->window()), QStringList());
    const QRect inside(QPoint(), window->window()->size());
    // Both buttons' full rectangles lie inside the window.
    for (const char* button : {"tryAgainButton", "skipButton"}) {
        QQuickItem* it = visibleItem(QString::fromLatin1(button));
        ASSERT_NE(it, nullptr) << button;
        EXPECT_TRUE(inside.contains(rectOf(it))) << button;
    }
}

TEST_F(OnboardingViewsTest, TryItWithoutHoldToTalkNamesOnlyTheShortcut)
{
    for (int i = 0; i < 5; ++i)
        state().completeCurrentStep();
    QCoreApplication::processEvents();
    QmlScene::saveShot(grab(), QStringLiteral("onboarding-try-it-ready-no-hold-dark"));
    // Expects the default shortcut alone: no hold line and no divider.
    EXPECT_EQ(visibleItem(QStringLiteral("holdDivider")), nullptr);
    EXPECT_EQ(visibleItem(QStringLiteral("holdText")), nullptr);
    EXPECT_EQ(visibleItem(QStringLiteral("shortcutText"))->property("text").toString(), QStringLiteral("Alt + Space"));
}


// A long dictation (about 20 s of speech) in every state of an attempt, with
// and without the warning that the armed shortcut is dead: the page scrolls
// what it must, every text stays inside the window, and "Next" (with a
// result) and "Skip for now" stay on screen and reachable by Tab.
TEST_F(OnboardingViewsTest, TryItKeepsItsButtonsOnScreenWithALongDictation)
{
    QStringList words;
    for (int i = 0; i < 6; ++i)
        words << QStringLiteral("hey maren just wanted to say I cannot make it tomorrow so let us find another time");
    const QString raw = words.join(QLatin1Char(' ')); // 96 words
    // The formatted text is a greeting, the raw words and a sign-off, separated by blank lines.
    const QString formatted = QStringLiteral("Hey Maren,\n\n") + raw + QStringLiteral("\n\nThanks");

    // Two passes: without and with the conflict report on the armed shortcut.
    for (const bool warned : {false, true}) {
        SCOPED_TRACE(warned ? "with the dead-shortcut warning" : "without a warning");
        const QString variant = warned ? QStringLiteral("warned-") : QString();
        // The file is cleared each pass, so the first pass's writes do not reach the second.
        clearEngineFile();
        EngineDefaults::writeEngineValues({{QStringLiteral("hotkeyKeyCode"), 49},
                                           {QStringLiteral("hotkeyModifiers"), qint64(KeyModifiers::kOption)},
                                           {QStringLiteral("holdToTalk"), true},
                                           {QStringLiteral("holdToTalkKeyCode"), 61}});
        if (warned) {
            engineReportsConflict(49, KeyModifiers::kOption, 49, KeyModifiers::kControl);
            // Only the warned pass reopens, after writing the report. The first pass uses the
            // window from SetUp.
            reopen();
        }
        for (int i = 0; i < 5; ++i)
            state().completeCurrentStep();
        QCoreApplication::processEvents();
        auto* page = qobject_cast<MicrophoneTestStepViewModel*>(window->container().page());
        ASSERT_NE(page, nullptr);
        // Each state saves a shot and checks that all text stays inside, the conflict line shows
        // exactly when warned, and Skip is inside the window. When Next is expected, it must sit
        // inside and above Skip. All these buttons, plus the suggestion when warned, must be
        // reached by Tab.
        auto check = [&](const char* shot, bool withNext) {
            SCOPED_TRACE(shot);
            // An extra grab first, letting events settle once more before the saved image.
            grab();
            QmlScene::saveShot(grab(), QStringLiteral("onboarding-try-it-long-%1%2-dark").arg(variant, QLatin1String(shot)));
            EXPECT_EQ(textsOutsideWindow(window->window()), QStringList());
            EXPECT_EQ(text("conflictText") != QStringLiteral("<hidden>"), warned) << text("conflictText").toStdString();
            QQuickItem* skip = visibleItem(QStringLiteral("skipButton"));
            ASSERT_NE(skip, nullptr);
            EXPECT_TRUE(insideWindow(skip)) << rectOf(skip).bottom();
            QStringList buttons{QStringLiteral("skipButton")};
            if (withNext) {
                QQuickItem* next = visibleItem(QStringLiteral("nextButton"));
                ASSERT_NE(next, nullptr);
                EXPECT_TRUE(insideWindow(next)) << rectOf(next).bottom();
                EXPECT_LE(rectOf(next).bottom(), rectOf(skip).top());
                buttons << QStringLiteral("nextButton");
            }
            if (warned)
                buttons << QStringLiteral("conflictSuggestion");
            expectReachableByTab(buttons);
        };

        check("ready", false);
        engineSays(OrvaneNotification::testRecordingStarted);
        check("recording", false);
        engineSays(OrvaneNotification::testRecordingStopped);
        check("processing", false);
        // From raw text onward the page has something to move on with, so Next is expected.
        engineSays(OrvaneNotification::testRawReady, raw);
        check("raw-pending", true);
        engineSays(OrvaneNotification::testResultReady, QString(), formatted);
        check("result", true);
        // The end of the formatted text is reachable by scrolling.
        QQuickItem* scroller = visibleItem(QStringLiteral("stateScroller"));
        ASSERT_NE(scroller, nullptr);
        EXPECT_GT(scroller->property("contentHeight").toReal(), scroller->height());
        // Scrolls to the end (contentY = contentHeight - height). The formatted text's bottom must
        // then sit within the scroller, allowing 1 px of rounding.
        scroller->setProperty("contentY", scroller->property("contentHeight").toReal() - scroller->height());
        QCoreApplication::processEvents();
        QQuickItem* formattedItem = visibleItem(QStringLiteral("formattedText"));
        EXPECT_LE(rectOf(formattedItem).bottom(), rectOf(scroller).bottom() + 1);
        QmlScene::saveShot(grab(), QStringLiteral("onboarding-try-it-long-%1result-scrolled-dark").arg(variant));

        click(QStringLiteral("nextButton"));
        check("todo-ready", false);
        engineSays(OrvaneNotification::testRecordingStarted);
        // A message as long as the whole dictation, wrapped in parentheses.
        engineSays(OrvaneNotification::testResultReady, QString(), QStringLiteral("(") + raw + QStringLiteral(")"));
        check("message", true);
        EXPECT_NE(visibleItem(QStringLiteral("tryAgainButton")), nullptr);
        // A short engine message: Try Again stays reachable beside Next.
        page->tryAgain();
        engineSays(OrvaneNotification::testRecordingStarted);
        engineSays(OrvaneNotification::testResultReady, QString(),
                   QStringLiteral("(No speech detected - try USB Mic, chosen in Settings)"));
        check("short-message", true);
        expectReachableByTab({QStringLiteral("tryAgainButton")});
    }
}

// From the keyboard alone: after each result the focus is on "Next", so
// Enter moves on; a button that went away (Try Again, the first card's Next)
// never keeps the focus.
TEST_F(OnboardingViewsTest, EnterAfterEachTryItResultPressesNext)
{
    for (int i = 0; i < 5; ++i)
        state().completeCurrentStep();
    QCoreApplication::processEvents();
    QQuickWindow* w = window->window();
    auto* page = qobject_cast<MicrophoneTestStepViewModel*>(window->container().page());
    ASSERT_NE(page, nullptr);
    const auto focusedName = [&] {
        QQuickItem* focused = w->activeFocusItem();
        return !focused ? QStringLiteral("<none>")
                        : shown(focused) ? focused->objectName() : QStringLiteral("<hidden %1>").arg(focused->objectName());
    };
    const auto enter = [&] {
        QTest::keyClick(w, Qt::Key_Return);
        QCoreApplication::processEvents();
    };

    // An engine message; Try Again pressed from the keyboard.
    engineSays(OrvaneNotification::testRecordingStarted);
    engineSays(OrvaneNotification::testResultReady, QString(), QStringLiteral("(No speech detected - make sure your mic is working)"));
    // After a message result, focus is on Next.
    EXPECT_EQ(focusedName(), QStringLiteral("nextButton"));
    QQuickItem* tryAgain = visibleItem(QStringLiteral("tryAgainButton"));
    ASSERT_NE(tryAgain, nullptr);
    // Focus is moved to Try Again by hand, and Space presses it.
    tryAgain->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(w, Qt::Key_Space);
    QCoreApplication::processEvents();
    ASSERT_EQ(page->testState(), MicrophoneTestStepViewModel::TestState::ready);
    // With Try Again gone, focus must rest on a shown, named item, not a marker.
    EXPECT_FALSE(focusedName().startsWith(QLatin1Char('<'))) << focusedName().toStdString();
    QmlScene::saveShot(grab(), QStringLiteral("onboarding-try-it-keys-again-dark"));

    // A result: Enter is Next, to the second card.
    engineSays(OrvaneNotification::testRecordingStarted);
    engineSays(OrvaneNotification::testResultReady, QStringLiteral("hey maren"), QStringLiteral("Hey Maren,"));
    EXPECT_EQ(focusedName(), QStringLiteral("nextButton"));
    QmlScene::saveShot(grab(), QStringLiteral("onboarding-try-it-keys-result-dark"));
    enter();
    ASSERT_EQ(page->selectedCard(), MicrophoneTestStepViewModel::SampleCard::todo);
    EXPECT_FALSE(focusedName().startsWith(QLatin1Char('<'))) << focusedName().toStdString();

    // The second card's result: Enter completes the step.
    engineSays(OrvaneNotification::testRecordingStarted);
    engineSays(OrvaneNotification::testResultReady, QStringLiteral("remind me"), QStringLiteral("- Remind me"));
    EXPECT_EQ(focusedName(), QStringLiteral("nextButton"));
    // On the second card, Enter presses Next and completes the step.
    enter();
    EXPECT_EQ(state().status(OnboardingStep::microphoneTest), StepStatus::completed);
    EXPECT_TRUE(state().isFinished());
}

// The default Alt+Space held by another program: Enter takes the engine's
// free alternative, not the dead default; "Use Default" stays a choice and
// Tab reaches all three. Without a clash Enter keeps the default at once.
TEST_F(OnboardingViewsTest, EnterOnTheShortcutPageTakesTheFreeAlternativeWhenTheDefaultIsHeld)
{
    // Each case gives whether the default is reported held, the confirmation Enter should show,
    // and the modifiers expected in the engine file afterwards.
    const struct {
        const char* name;
        bool held;
        const char* confirmed;      // what Enter confirms, empty: moved on at once
        qint64 storedModifiers;
    } cases[] = {
        {"default free", false, "", qint64(KeyModifiers::kOption)},
        {"default held", true, "**Ctrl + Space** is set", qint64(KeyModifiers::kControl)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case clears the file, adds the conflict when held, and opens a new window.
        clearEngineFile();
        if (c.held)
            engineReportsConflict(49, KeyModifiers::kOption, 49, KeyModifiers::kControl);
        reopen();
        for (int i = 0; i < 3; ++i)
            state().completeCurrentStep();
        QCoreApplication::processEvents();
        const QImage choice = grab();
        QmlScene::saveShot(choice, QStringLiteral("onboarding-shortcut-keys-%1-dark").arg(c.held ? "held" : "free"));
        EXPECT_EQ(textsOutsideWindow(window->window()), QStringList());
        // No stray "Press" before the buttons.
        for (QQuickItem* label : items(QStringLiteral("")))
            EXPECT_FALSE(shown(label) && label->property("text").toString() == QStringLiteral("Press"));
        QStringList buttons{QStringLiteral("useDefaultButton"), QStringLiteral("recordCustomButton")};
        if (c.held) {
            buttons << QStringLiteral("conflictSuggestion");
            // The way out is drawn as the main button; the default as a plain choice.
            const QRect suggestion = rectOf(visibleItem(QStringLiteral("conflictSuggestion")));
            // The suggestion is copper at its left edge, and Use Default is not (tolerance 12).
            EXPECT_TRUE(near(pixel(choice, {suggestion.left() + 4, suggestion.center().y()}), kCopper, 3));
            const QRect useDefault = rectOf(visibleItem(QStringLiteral("useDefaultButton")));
            EXPECT_FALSE(near(pixel(choice, {useDefault.left() + 4, useDefault.center().y()}), kCopper, 12));
        }
        expectReachableByTab(buttons);
        // Tab left the focus on a button: Enter from no button in particular.
        while (QQuickItem* focused = window->window()->activeFocusItem()) {
            if (focused == window->window()->contentItem())
                break;
            focused->setFocus(false);
        }
        ASSERT_FALSE(window->window()->activeFocusItem() && window->window()->activeFocusItem()->inherits("QQuickAbstractButton"));
        // Activating the window again lets the key click reach it.
        window->window()->requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window->window(), scaledWaitMs(5000)));
        // Pages already left go at the next turn of the loop; they must not share the Enter.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // With no button focused, Enter on a held default confirms the alternative and stays on
        // the page. On a free default, it keeps the default and moves on.
        QTest::keyClick(window->window(), Qt::Key_Return);
        QCoreApplication::processEvents();
        if (c.held) {
            EXPECT_EQ(state().currentStep(), OnboardingStep::shortcut);
            EXPECT_EQ(text("confirmedText"), QString::fromUtf8(c.confirmed));
            QmlScene::saveShot(grab(), QStringLiteral("onboarding-shortcut-keys-held-confirmed-dark"));
        } else {
            EXPECT_EQ(state().currentStep(), OnboardingStep::holdToTalk);
        }
        // Both cases store code 49. Only the modifiers differ.
        Defaults engine(EngineDefaults::engineFilePath());
        EXPECT_EQ(engine.integer(QStringLiteral("hotkeyKeyCode")), 49);
        EXPECT_EQ(engine.integer(QStringLiteral("hotkeyModifiers")), c.storedModifiers);
    }
    // "Use Default" is still there to click while the default is held.
    clearEngineFile();
    engineReportsConflict(49, KeyModifiers::kOption, 49, KeyModifiers::kControl);
    reopen();
    for (int i = 0; i < 3; ++i)
        state().completeCurrentStep();
    QCoreApplication::processEvents();
    click(QStringLiteral("useDefaultButton"));
    EXPECT_EQ(state().currentStep(), OnboardingStep::holdToTalk);
    Defaults engine(EngineDefaults::engineFilePath());
    EXPECT_EQ(engine.integer(QStringLiteral("hotkeyModifiers")), qint64(KeyModifiers::kOption));
}

} // namespace
