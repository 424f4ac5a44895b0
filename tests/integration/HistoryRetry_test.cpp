// Retry from the History window with the real pieces behind it: the status
// bar's window over the engine's history store, its Retry wired to a real
// recording controller (as the engine wires it) that uploads the saved
// recording to the local fake proxy. A success turns the entry into the new
// text; a failure leaves it in the failed-only list.

#include "Core/Dictation/RecordingController.h"
#include "Helpers/History/ClipboardHistory.h"
#include "Helpers/Settings/AppSettings.h"
#include "UI/History/EntryPresentation.h"
#include "UI/History/HistoryViewModel.h"
#include "UI/StatusBar/PopoverViewModel.h"
#include "UI/StatusBar/TrayStatusBarController.h"
#include "support/ControllerTestDoubles.h"
#include "support/FakeProxy.h"
#include "support/LogTail.h"
#include "support/Offscreen.h"
#include "support/QmlScene.h"
#include "support/QuickItems.h"
#include "support/fake/RecordingTextPaster.h"
#include "support/WaitUntil.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>
#include <gtest/gtest.h>

using Status = HistoryEntry::Status;

namespace {
class HistoryRetryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(runsOffscreen());
        ASSERT_TRUE(proxy.start());
        qputenv("ORVANE_PROXY_BASE", proxy.baseUrl().toUtf8());
        TextPaster::setShared(&paster);
        AppSettings::shared().setLlmFormattingEnabled(false);
        // A failed upload stays a failure: no on-device model here.
        AppSettings::shared().setLocalFallbackEnabled(false);
        recorder = doubles.makeController();
        auto services = TrayStatusBarController::Parts::desktop(scene.engine(), doubles.pill, [](bool) {});
        services.terminate = [] {};
        services.relaunchLauncher = [] {};
        bar = std::make_unique<TrayStatusBarController>([] {}, [] {}, [] {}, services);
        bar->setOnRetryTranscription([this](const QString& file, const QString& id) {
            recorder->retryTranscription(file, id);
        });
    }
    void TearDown() override
    {
        bar.reset();
        recorder.reset();
        AppSettings::shared().setLlmFormattingEnabled(true);
        TextPaster::setShared(nullptr);
        qunsetenv("ORVANE_PROXY_BASE");
    }

    // The proxy's transcription answer: this text, or a server error.
    void answer(const QString& text, int status = 200)
    {
        proxy.setHandler([=](const FakeRequest& r) {
            if (r.method == "POST" && r.path == "/transcribe")
                return status == 200
                    ? FakeReply::json(QJsonDocument(QJsonObject{{QStringLiteral("text"), text}}).toJson())
                    : FakeReply::json(R"({"error":"busy"})", status);
            return FakeReply{};
        });
    }
    // A failed dictation as the pipeline leaves it: placeholder text, recording kept.
    QString saveFailed()
    {
        const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const auto file = ClipboardHistory::shared().saveRecordingData(QByteArray(44, 'H') + QByteArray(32'000, '\x02'), id);
        EXPECT_TRUE(file);
        ClipboardHistory::shared().add(id, QStringLiteral("(Transcription failed)"), file, false, Status::failed, 1.0);
        return id;
    }
    static std::optional<HistoryEntry> stored(const QString& id)
    {
        for (const HistoryEntry& e : ClipboardHistory::shared().getAll()) {
            if (e.id == id)
                return e;
        }
        return std::nullopt;
    }
    // The History window as the popover's "View All" opens it, drawn once.
    QQuickWindow* openHistory()
    {
        if (QQuickWindow* open = bar->historyWindow())
            open->close();
        bar->popoverViewModel().showHistory();
        QQuickWindow* window = bar->historyWindow();
        // The list is read once the window is on screen.
        if (!window || !QTest::qWaitForWindowExposed(window, scaledWaitMs(5000)))
            return nullptr;
        QmlScene::grab(window);
        return window;
    }
    QQuickItem* in(QQuickWindow* window, const QString& id, const char* name)
    {
        return findItem(findItem(window, QStringLiteral("historyRow_") + id), QLatin1String(name));
    }
    bool retryEnds(const LogTail& log)
    {
        return waitUntil([&] {
            return log.contains(QStringLiteral("Retry transcription complete: "))
                || log.contains(QStringLiteral("Retry transcription failed: "));
        }, 15000) && waitUntil([&] { return recorder->state() == RecordingState::idle; });
    }
    int uploads() const { return int(proxy.requestsTo("/transcribe", "POST").size()); }

    FakeProxy proxy;
    ControllerTestDoubles doubles;
    RecordingTextPaster paster;
    QmlScene scene;
    std::unique_ptr<RecordingController> recorder;
    std::unique_ptr<TrayStatusBarController> bar;
};
} // namespace

TEST_F(HistoryRetryTest, RetryReachesTheProxyAndTheReopenedListShowsTheNewText)
{
    answer(QStringLiteral("The words said the first time."));
    const QString id = saveFailed();
    QQuickWindow* window = openHistory();
    ASSERT_TRUE(window);
    EXPECT_EQ(textOf(in(window, id, "entryText")), QStringLiteral("Transcription failed"));

    LogTail log;
    ASSERT_TRUE(click(in(window, id, "retryButton")));
    ASSERT_TRUE(retryEnds(log)) << log.messages().join('\n').toStdString();
    EXPECT_EQ(uploads(), 1);
    const auto entry = stored(id);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->text, QStringLiteral("The words said the first time."));
    EXPECT_EQ(entry->status, Status::success);
    EXPECT_TRUE(window->isVisible()) << "the window stays open";

    // The list is read when the window is put on screen: the next one shows the text.
    window = openHistory();
    ASSERT_TRUE(window);
    EXPECT_EQ(textOf(in(window, id, "entryText")), QStringLiteral("The words said the first time."));
    EXPECT_TRUE(shown(in(window, id, "copyButton")));
}

TEST_F(HistoryRetryTest, AFailedRetryKeepsTheEntryInTheFailedOnlyList)
{
    answer(QString(), 503);
    const QString id = saveFailed();
    QQuickWindow* window = openHistory();
    ASSERT_TRUE(window);

    LogTail log;
    ASSERT_TRUE(click(in(window, id, "retryButton")));
    ASSERT_TRUE(retryEnds(log)) << log.messages().join('\n').toStdString();
    EXPECT_GE(uploads(), 1);
    const auto entry = stored(id);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->status, Status::failed);
    bool listed = false;
    for (const HistoryEntry& e : ClipboardHistory::shared().getRetryableFailed())
        listed = listed || e.id == id;
    EXPECT_TRUE(listed);
}

// The open window follows the store: while the recording is being transcribed
// again its row offers no Retry (in the window and in the panel's recent rows),
// a press that still comes is ignored, and the answer shows in the same window.
TEST_F(HistoryRetryTest, TheOpenWindowFollowsTheRetryAndOffersNoSecondOneMeanwhile)
{
    const QString words = QStringLiteral("The words said the first time.");
    answer(words);
    const QString id = saveFailed();
    std::optional<QString> file;
    if (const auto entry = stored(id))
        file = entry->audioFile;
    ASSERT_TRUE(file);
    HistoryViewModel failedOnly(ClipboardHistory::shared(), true, {}, [](const HistoryEntry&) {});
    failedOnly.reload();
    const auto listsIt = [&] { return findEntry(failedOnly.entries(), id) != nullptr; };
    ASSERT_TRUE(listsIt());
    QQuickWindow* window = openHistory();
    ASSERT_TRUE(window);
    QObject* list = window->property("viewModel").value<QObject*>();
    ASSERT_TRUE(list);
    QmlScene::saveShot(QmlScene::grab(window), QStringLiteral("history-retry-1-failed"));
    EXPECT_TRUE(shown(in(window, id, "retryButton")));

    LogTail log;
    proxy.holdReplies(true);
    ASSERT_TRUE(click(in(window, id, "retryButton")));
    ASSERT_TRUE(proxy.waitForRequests(1, 10000));
    ASSERT_TRUE(waitUntil([&] { return !shown(in(window, id, "retryButton")); }))
        << "no Retry while the recording is being transcribed";
    EXPECT_EQ(textOf(in(window, id, "entryText")), QStringLiteral("Transcription failed"));
    EXPECT_TRUE(shown(in(window, id, "deleteButton")));
    EXPECT_EQ(textsOutsideWindow(window), QStringList());
    QmlScene::saveShot(QmlScene::grab(window), QStringLiteral("history-retry-2-in-flight"));

    // Presses that still come: the window's, the panel's, and the controller's
    // own after a cancel has put it back to idle while the upload runs on.
    recorder->cancelRecording();
    ASSERT_EQ(recorder->state(), RecordingState::idle);
    QMetaObject::invokeMethod(list, "retry", Q_ARG(QString, id));
    PopoverViewModel& panel = bar->popoverViewModel();
    ASSERT_TRUE(waitUntil([&] {
        for (const QVariant& row : panel.recentRows()) {
            if (row.toMap().value(QStringLiteral("id")) == id)
                return row.toMap().value(QStringLiteral("retrying")).toBool();
        }
        return false;
    })) << "the panel's recent row knows the entry is being retried";
    panel.retryEntry(id);
    recorder->retryTranscription(*file, id);
    EXPECT_TRUE(log.contains(QStringLiteral("Retry of entry %1 already under way").arg(id)))
        << log.messages().join('\n').toStdString();
    QTest::qWait(200);
    EXPECT_EQ(uploads(), 1);

    proxy.holdReplies(false);
    ASSERT_TRUE(waitUntil([&] { return textOf(in(window, id, "entryText")) == words; }, 15000))
        << textOf(in(window, id, "entryText")).toStdString() << "\n" << log.messages().join('\n').toStdString();
    EXPECT_TRUE(shown(in(window, id, "copyButton")));
    EXPECT_FALSE(shown(in(window, id, "entryBadge"))) << "no failed badge";
    EXPECT_EQ(uploads(), 1) << "the recording went out once";
    // The failed-only list has let it go; in the full list it is a success whose recording is kept.
    ASSERT_TRUE(waitUntil([&] { return !listsIt(); }));
    EXPECT_TRUE(shown(in(window, id, "retryButton")));
    EXPECT_EQ(textsOutsideWindow(window), QStringList());
    QmlScene::saveShot(QmlScene::grab(window), QStringLiteral("history-retry-3-done"));
}
