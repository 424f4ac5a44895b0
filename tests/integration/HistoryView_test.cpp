// The History window as the user sees it: the real view over a real history
// store in a temporary folder, driven by clicks; each list saved as a picture
// in dark and light.

#include "Shared/qml/OrvaneThemeQml.h"
#include "UI/Common/QmlWindow.h"
#include "UI/History/HistoryViewModel.h"
#include "support/fake/ManualScheduler.h"
#include "support/Offscreen.h"
#include "support/Pixels.h"
#include "support/QmlScene.h"
#include "support/QuickItems.h"
#include "support/TempHistory.h"
#include "support/WaitUntil.h"

#include <QAccessible>
#include <QClipboard>
#include <QTest>
#include <QFile>
#include <QGuiApplication>
#include <gtest/gtest.h>

using namespace std::chrono_literals;
using Status = HistoryEntry::Status;

namespace {
// The QML resource each test builds its window from.
const QUrl kView(QStringLiteral("qrc:/qt/qml/Orvane/Engine/HistoryView.qml"));

// Each test gets a fresh history store in a temporary folder, a manual clock installed as the
// shared scheduler and a theme that reads the store's own settings, so the rows, their timed
// labels and their colours depend only on what the test does.
class HistoryViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(runsOffscreen());
        // The view's timed changes, such as the Copy button's confirmation, move only when the
        // test calls clock.advance, not with wall time.
        Scheduler::setShared(&clock);
        OrvaneTheme::setProvider(&stores.settings);
        // Refreshed here so the QML theme already reads the test's settings before any window is
        // built.
        OrvaneThemeQml::instance()->refresh();
    }
    void TearDown() override
    {
        // The window is dropped before the model because it was built over model.get(); freeing
        // the model first would leave the view holding a dead object.
        window.reset();
        model.reset();
        OrvaneTheme::setProvider(nullptr);
        Scheduler::setShared(nullptr);
    }

    // Five entries, in this order (RetryAndDelete relies on the third being "failed"). The lengths
    // come out in the rows as 75 → "1m 15s" and 0.4 → "0s"; "legacy" has no status, while "long"
    // and "plain" get neither status nor length.
    void fill()
    {
        stores.add(QStringLiteral("formatted"), QStringLiteral("A formatted sentence, ready to paste."), Status::success,
                   true, 4.2, true);
        stores.add(QStringLiteral("legacy"), QStringLiteral("(No speech detected)"), std::nullopt, true, 0.4);
        stores.add(QStringLiteral("failed"), QStringLiteral("(Transcription failed)"), Status::failed, true, 75);
        stores.add(QStringLiteral("long"), QString(QStringLiteral("A very long dictation that goes on and on. ")).repeated(12));
        stores.add(QStringLiteral("plain"), QStringLiteral("Plain words without formatting"));
    }
    // A new model and window on each call, since the list is read only when the window is put on
    // screen. With filterFailed true the window is "Failed Transcriptions" rather than "History";
    // Copy goes to the real clipboard, and Retry only records the entry's id in retried.
    QQuickWindow* show(bool filterFailed)
    {
        // Released before the model is replaced, for the same reason as in TearDown.
        window.reset();
        model = std::make_unique<HistoryViewModel>(
            *stores.history, filterFailed, [](const QString& text) { QGuiApplication::clipboard()->setText(text); },
            [this](const HistoryEntry& e) { retried << e.id; });
        window = createQmlWindow(scene.engine(), kView, model.get());
        // A view that fails to load gives null, which every caller asserts on.
        if (!window)
            return nullptr;
        // A fixed size keeps the saved pictures and the long entry's line wrapping the same from
        // run to run.
        window->resize(560, 400);
        QmlScene::grab(window.get()); // put on screen: the list is read now
        return window.get();
    }
    QQuickItem* item(const QString& name) { return findItem(window.get(), name); }
    QQuickItem* row(const QString& id) { return item(QStringLiteral("historyRow_") + id); }
    // Child names such as "copyButton" repeat in every row, so they are looked up under the row
    // named "historyRow_<id>".
    QQuickItem* in(const QString& id, const char* name) { return findItem(row(id), QLatin1String(name)); }
    // Saves "history-<name>-dark" and "history-<name>-light", then leaves the theme dark whatever
    // it was before, so later colour checks compare against the dark palette.
    void shoot(const QString& name)
    {
        for (const AppAppearanceMode mode : {AppAppearanceMode::dark, AppAppearanceMode::light}) {
            stores.settings.setAppearance(mode);
            OrvaneThemeQml::instance()->refresh();
            QmlScene::saveShot(QmlScene::grab(window.get()), QStringLiteral("history-%1-%2").arg(name, rawValue(mode)));
        }
        stores.settings.setAppearance(AppAppearanceMode::dark);
        OrvaneThemeQml::instance()->refresh();
    }

    ManualScheduler clock;
    TempHistory stores;
    QmlScene scene;
    std::unique_ptr<HistoryViewModel> model;
    std::unique_ptr<QQuickWindow> window;
    // Ids passed to the Retry callback, in order.
    QStringList retried;
};
} // namespace

TEST_F(HistoryViewTest, EmptyListsSayNoTranscriptionsYet)
{
    ASSERT_TRUE(show(false));
    EXPECT_TRUE(shown(item("emptyText")));
    EXPECT_EQ(textOf(item("emptyText")), QStringLiteral("No transcriptions yet"));
    EXPECT_EQ(window->title(), QStringLiteral("History"));
    shoot(QStringLiteral("empty"));

    // A success entry is no retryable failure, so the failed-only list opened next is still empty.
    stores.add(QStringLiteral("ok"), QStringLiteral("fine"));
    ASSERT_TRUE(show(true));
    EXPECT_TRUE(shown(item("emptyText"))) << "no retryable failure";
    EXPECT_EQ(window->title(), QStringLiteral("Failed Transcriptions"));
}

TEST_F(HistoryViewTest, RowsShowKindTextAgeLengthBadgeAndButtons)
{
    fill();
    ASSERT_TRUE(show(false));
    EXPECT_FALSE(shown(item("emptyText")));
    shoot(QStringLiteral("full"));

    // Legacy no-speech entry: icon, fixed text, badge, no Copy.
    EXPECT_EQ(textOf(in("legacy", "entryText")), QStringLiteral("No speech detected"));
    EXPECT_EQ(in("legacy", "entryIcon")->property("name").toString(), QStringLiteral("mic-slash"));
    EXPECT_EQ(textOf(in("legacy", "entryBadge")), QStringLiteral("no speech"));
    EXPECT_FALSE(shown(in("legacy", "copyButton")));
    // A 0.4-second recording reads "0s".
    EXPECT_EQ(textOf(in("legacy", "entryDuration")), QStringLiteral("0s"));

    EXPECT_EQ(textOf(in("failed", "entryText")), QStringLiteral("Transcription failed"));
    EXPECT_EQ(textOf(in("failed", "entryBadge")), QStringLiteral("failed"));
    EXPECT_EQ(textOf(in("failed", "entryDuration")), QStringLiteral("1m 15s"));

    // A successful entry with its recording: Copy, Retry and Delete; formatted badge in the accent.
    EXPECT_TRUE(shown(in("formatted", "copyButton")));
    EXPECT_TRUE(shown(in("formatted", "retryButton")));
    EXPECT_TRUE(shown(in("formatted", "deleteButton")));
    QQuickItem* badge = in("formatted", "entryBadge");
    EXPECT_EQ(textOf(badge), QStringLiteral("formatted"));
    // Compared with accent() as shoot left the theme, that is dark.
    EXPECT_EQ(badge->property("badgeColor").value<QColor>(), OrvaneTheme::accent());
    // No recording, no length: no Retry, no dot.
    EXPECT_FALSE(shown(in("plain", "retryButton")));
    EXPECT_FALSE(shown(in("plain", "entryDuration")));
    EXPECT_FALSE(shown(in("plain", "entryBadge")));
    EXPECT_EQ(textOf(in("plain", "entryAge")), QStringLiteral("Just now"));
    // Long text is cut to three lines.
    QQuickItem* longText = in("long", "entryText");
    // Twelve repeats at 560 pixels wide run past three lines, so the text stops at three and
    // reports itself truncated.
    EXPECT_EQ(longText->property("lineCount").toInt(), 3);
    EXPECT_TRUE(longText->property("truncated").toBool());
}

TEST_F(HistoryViewTest, FailedOnlyListLeavesOutVanishedRecordings)
{
    fill();
    // A failed entry whose recording file is then deleted: the failed-only list drops it, since
    // there is nothing to send again, while the status-less "legacy" entry stays listed.
    const HistoryEntry vanished = stores.add(QStringLiteral("vanished"), QStringLiteral("(Transcription failed)"), Status::failed, true);
    QFile::remove(stores.recordingPath(vanished));
    ASSERT_TRUE(show(true));
    EXPECT_TRUE(row(QStringLiteral("failed")));
    EXPECT_TRUE(row(QStringLiteral("legacy")));
    EXPECT_FALSE(row(QStringLiteral("vanished")));
    EXPECT_FALSE(row(QStringLiteral("plain")));
    shoot(QStringLiteral("failed"));

    ASSERT_TRUE(show(false));
    EXPECT_TRUE(shown(in("vanished", "retryButton"))) << "the full list still offers Retry";
}

// The confirmation counts from the first click: clicked at 0 and again at 600 ms, the button reads
// "Copy" again at 1200 ms, so the second click does not restart the wait.
TEST_F(HistoryViewTest, CopyConfirmsForOnePointTwoSeconds)
{
    fill();
    ASSERT_TRUE(show(false));
    QQuickItem* copy = in("plain", "copyButton");
    ASSERT_TRUE(click(copy));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("Plain words without formatting"));
    EXPECT_EQ(textOf(copy), QStringLiteral("Copied!"));
    shoot(QStringLiteral("copied"));
    clock.advance(600ms);
    ASSERT_TRUE(click(copy));
    clock.advance(600ms);
    EXPECT_EQ(textOf(copy), QStringLiteral("Copy")) << "1.2 s after the first click";

    // A click on a normal entry's text copies as well; a failed entry's text does not.
    ASSERT_TRUE(click(in("formatted", "entryText")));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("A formatted sentence, ready to paste."));
    EXPECT_EQ(textOf(in("formatted", "copyButton")), QStringLiteral("Copied!"));
    ASSERT_TRUE(click(in("failed", "entryText")));
    // The clipboard still holds the formatted sentence, which shows that the click on the failed
    // text copied nothing.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("A formatted sentence, ready to paste."));
}

TEST_F(HistoryViewTest, RetryAndDelete)
{
    fill();
    // Read before the window opens, so the entry's recording path is known for the checks after
    // Delete.
    const HistoryEntry failed = stores.history->getAll().at(2);
    ASSERT_EQ(failed.id, QStringLiteral("failed"));
    ASSERT_TRUE(show(false));
    ASSERT_TRUE(click(in("failed", "retryButton")));
    EXPECT_EQ(retried, QStringList{"failed"});
    EXPECT_TRUE(window->isVisible()) << "the window stays open";

    ASSERT_TRUE(stores.recordingExists(failed));
    ASSERT_TRUE(click(in("failed", "deleteButton")));
    // Delete removes the recording file as well as the row, leaving four of the five entries.
    EXPECT_FALSE(stores.recordingExists(failed));
    EXPECT_FALSE(row(QStringLiteral("failed")));
    EXPECT_EQ(stores.history->getAll().size(), 4);
}

// What a screen reader hears: each card by the start of its text and its age,
// each button with the entry it acts on, a failed entry's text as text.
TEST_F(HistoryViewTest, EntriesAndTheirButtonsAreNamedForScreenReaders)
{
    fill();
    ASSERT_TRUE(show(false));
    // An item with no accessible interface, or no item at all, gives an empty name, so a missing
    // row fails the comparison instead of crashing.
    auto name = [](QQuickItem* it) {
        QAccessibleInterface* face = it ? QAccessible::queryAccessibleInterface(it) : nullptr;
        return face ? face->text(QAccessible::Name) : QString();
    };
    auto role = [](QQuickItem* it) {
        QAccessibleInterface* face = it ? QAccessible::queryAccessibleInterface(it) : nullptr;
        return face ? face->role() : QAccessible::NoRole;
    };
    const QString failed = QStringLiteral("Transcription failed, Just now");
    EXPECT_EQ(name(row(QStringLiteral("failed"))), failed);
    EXPECT_EQ(name(in("failed", "retryButton")), QStringLiteral("Retry: ") + failed);
    EXPECT_EQ(name(in("failed", "deleteButton")), QStringLiteral("Delete: ") + failed);
    EXPECT_EQ(name(in("plain", "copyButton")), QStringLiteral("Copy: Plain words without formatting, Just now"));
    // The name uses only the start of the long text, cut with an ellipsis, followed by the age.
    EXPECT_EQ(name(in("long", "deleteButton")), QStringLiteral("Delete: A very long dictation that goes on and\u2026, Just now"));

    // The failed text is read as text; no button sits on it (a normal entry's text copies).
    EXPECT_EQ(role(in("failed", "entryText")), QAccessible::StaticText);
    // Counts the visible children with the Button role: the copy button on a normal entry's text
    // gives 1, and the failed text gives 0.
    const auto buttonsIn = [&](QQuickItem* text) {
        int n = 0;
        for (QQuickItem* child : text->childItems())
            n += child->isVisible() && role(child) == QAccessible::Button;
        return n;
    };
    EXPECT_EQ(buttonsIn(in("failed", "entryText")), 0);
    EXPECT_EQ(buttonsIn(in("plain", "entryText")), 1);
}

TEST_F(HistoryViewTest, EscapeClosesTheWindowAndItsFocusGoes)
{
    fill();
    ASSERT_TRUE(show(false));
    // The offscreen grab alone leaves the window inactive; key clicks need it shown and active.
    window->show();
    window->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    QTest::keyClick(window.get(), Qt::Key_Tab);
    // Tab moves the focus off the content item, so a real control holds it when Escape comes.
    ASSERT_TRUE(window->activeFocusItem() && window->activeFocusItem() != window->contentItem());
    QQuickItem* focused = window->activeFocusItem();
    QTest::keyClick(window.get(), Qt::Key_Escape);
    EXPECT_TRUE(waitUntil([&] { return !window->isVisible(); }));
    EXPECT_FALSE(focused->hasActiveFocus()) << "a closed window's control still says it has the focus";
}

// A transcript kept but never pasted (the engine ended before its paste keys,
// or they could not go out): the user sees and hears that, and can copy it.
TEST_F(HistoryViewTest, ATranscriptNeverPastedIsMarkedAndCopies)
{
    fill();
    // Added straight to the store with pasted false, which fill's helper does not set.
    stores.history->add(QStringLiteral("unpasted"), QStringLiteral("Words that never reached the window"), std::nullopt,
                        /*formatted*/ true, Status::success, 2.5, /*pasted*/ false);
    ASSERT_TRUE(show(false));
    shoot(QStringLiteral("not-pasted"));

    QQuickItem* badge = in("unpasted", "entryBadge");
    EXPECT_TRUE(shown(badge));
    EXPECT_EQ(textOf(badge), QStringLiteral("not pasted"));
    // The badge takes the theme's warning colour for the current mode instead of the accent used
    // for "formatted".
    EXPECT_EQ(badge->property("badgeColor").value<QColor>(), OrvaneTheme::warning(OrvaneTheme::isDark()));
    EXPECT_EQ(in("unpasted", "entryIcon")->property("name").toString(), QStringLiteral("warning"));
    EXPECT_EQ(textOf(in("unpasted", "entryText")), QStringLiteral("Words that never reached the window"));
    QAccessibleInterface* card = QAccessible::queryAccessibleInterface(row(QStringLiteral("unpasted")));
    ASSERT_TRUE(card);
    EXPECT_EQ(card->text(QAccessible::Name), QStringLiteral("Words that never reached the window, not pasted, Just now"));
    ASSERT_TRUE(click(in("unpasted", "copyButton")));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("Words that never reached the window"));
    EXPECT_EQ(textOf(in("unpasted", "copyButton")), QStringLiteral("Copied!"));

    // Once its keys went out it is an ordinary (here formatted) transcript.
    stores.history->markPasted(QStringLiteral("unpasted"));
    ASSERT_TRUE(show(false));
    EXPECT_EQ(textOf(in("unpasted", "entryBadge")), QStringLiteral("formatted"));
    EXPECT_FALSE(shown(in("unpasted", "entryIcon")));
}
