// The real engine killed after it kept a transcript and before its paste keys
// went out (the user still holds Alt, so the paste waits for the key to come
// up): the transcript must not stand in History as pasted. The next start
// says so, and History shows it as not pasted, with Copy.

#include "Helpers/History/ClipboardHistory.h"
#include "Helpers/Settings/AppSettings.h"
#include "UI/History/HistoryViewModel.h"
#include "platform/XdgPaths.h"
#include "support/DesktopEngineStage.h"
#include "support/EngineProcess.h"
#include "support/WaitUntil.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>

namespace {
constexpr int xAltL = 64, xSpace = 65;
const QString kAddedPrefix = QStringLiteral("ClipboardHistory: Added entry ");
const QString kKeysPosted = QStringLiteral("XTest paste keys posted");

QString dataDir() { return XdgPaths::dataHome() + QStringLiteral("/Orvane"); }

std::optional<QJsonObject> storedEntry(const QString& id)
{
    QFile file(dataDir() + QStringLiteral("/history.json"));
    if (id.isEmpty() || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    for (const QJsonValue& value : QJsonDocument::fromJson(file.readAll()).array()) {
        if (value.toObject().value(QStringLiteral("id")).toString() == id)
            return value.toObject();
    }
    return std::nullopt;
}

// The id of the entry the engine kept, once it logged it.
QString addedEntry()
{
    for (const QString& line : EngineProcess::logMessages()) {
        if (line.startsWith(kAddedPrefix))
            return line.mid(kAddedPrefix.size()).section(QLatin1Char(','), 0, 0);
    }
    return {};
}

class KilledBeforePaste : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const QString missing = stage.missingPart(); !missing.isEmpty())
            GTEST_SKIP() << missing.toStdString();
        ASSERT_TRUE(stage.ready(QStringLiteral("Keep these words for the user.")));
        stage.proxy.setHandler([](const FakeRequest& r) {
            if (r.path == "/register-device")
                return FakeReply::json(R"({"token":"ovd_paste0123456789"})");
            return FakeReply::json("{}");
        });
        ASSERT_TRUE(stage.proxy.start());
        stage.writeDictationSettings();
        AppSettings::shared().setLlmFormattingEnabled(false);
        AppSettings::shared().defaults().synchronize();
        QDir(dataDir()).removeRecursively();
    }
    void TearDown() override
    {
        stage.keys.release(xAltL);
        EXPECT_TRUE(stage.finish(HasFailure()));
        AppSettings::shared().setLlmFormattingEnabled(true);
    }

    // One dictation, Alt held down after the stop, the engine killed once its
    // entry is on disk. The id when the kill came before the paste keys.
    std::optional<QString> dictateAndKillBeforeThePaste()
    {
        const int starts = DesktopEngineStage::recordingsConfirmed();
        stage.keys.chord({xAltL}, xSpace);
        if (!DesktopEngineStage::waitForRecordingAfter(starts))
            return std::nullopt;
        stage.speakIntoRecording();
        stage.keys.chord({xAltL}, xSpace);
        // Still held: the paste waits (a bounded while) for the user to let go.
        stage.keys.press(xAltL);
        QString id;
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < scaledWaitMs(20'000)) {
            if (id.isEmpty())
                id = addedEntry();
            if (storedEntry(id))
                break;
            QThread::msleep(2);
        }
        ::kill(pid_t(stage.engine->pid()), SIGKILL);
        stage.engine->waitForFinished();
        stage.keys.release(xAltL);
        if (!storedEntry(id) || EngineProcess::logMessages().contains(kKeysPosted))
            return std::nullopt;
        return id;
    }

    DesktopEngineStage stage;
};

TEST_F(KilledBeforePaste, ATranscriptKeptButNeverPastedShowsSoInHistoryAfterTheNextStart)
{
    // The kill must land inside the paste's wait: on a very busy machine a
    // try may miss it, so up to three are made.
    std::optional<QString> id;
    for (int attempt = 0; attempt < 3 && !id; ++attempt) {
        ASSERT_TRUE(stage.startEngineListening()) << EngineProcess::logMessages().join('\n').toStdString();
        id = dictateAndKillBeforeThePaste();
        if (!id)
            QDir(dataDir()).removeRecursively();
    }
    ASSERT_TRUE(id) << "no kill landed between the save and the paste: "
                    << EngineProcess::logMessages().join('\n').toStdString();
    EXPECT_EQ(storedEntry(*id)->value(QStringLiteral("pasted")), QJsonValue(false));

    ASSERT_TRUE(stage.startEngineListening()) << EngineProcess::logMessages().join('\n').toStdString();
    EXPECT_TRUE(EngineProcess::waitForLogLine(QStringLiteral("ClipboardHistory: 1 transcript(s) kept but never pasted")))
        << EngineProcess::logMessages().join('\n').toStdString();
    ASSERT_TRUE(stage.engine->terminate());
    stage.engine.reset();
    EXPECT_EQ(storedEntry(*id)->value(QStringLiteral("pasted")), QJsonValue(false)) << "still not pasted";

    // History over the engine's own files, as its window shows them.
    QString copied;
    HistoryViewModel history(ClipboardHistory::shared(), false, [&](const QString& text) { copied = text; }, {});
    history.reload();
    ASSERT_EQ(history.rows().size(), 1);
    const QVariantMap row = history.rows().first().toMap();
    EXPECT_EQ(row.value(QStringLiteral("id")).toString(), *id);
    EXPECT_EQ(row.value(QStringLiteral("text")).toString(), QStringLiteral("hello world"));
    EXPECT_EQ(row.value(QStringLiteral("badge")).toString(), QStringLiteral("not pasted"));
    EXPECT_TRUE(row.value(QStringLiteral("notPasted")).toBool());
    EXPECT_TRUE(row.value(QStringLiteral("canCopy")).toBool());
    history.copy(*id);
    EXPECT_EQ(copied, QStringLiteral("hello world"));
}
} // namespace
