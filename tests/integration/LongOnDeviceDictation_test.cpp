// Dictations of growing length on the on-device service with the generated
// model and the real decoder, in real time and in one run: 5 s, then 30 s,
// then 120 s of spoken words. The short ones set the service's pace; the long
// one decodes more windows (and falls back where the decoder finds its output
// unlikely), and must still come back with text rather than a time-out.

#include "Core/OnDevice/LocalTranscriptionService.h"
#include "Core/OnDevice/SpeechEngineModule.h"
#include "platform/qt/QtScheduler.h"
#include "support/TestAudio.h"
#include "support/TinyWhisperModel.h"
#include "support/WaitScale.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <iostream>
#include <cstring>
#include <optional>

namespace {

// `seconds` of the sentence spoken over and over, with a short pause between.
QByteArray speechFor(const QByteArray& sentence, double seconds)
{
    const qsizetype wanted = qsizetype(seconds * 16000) * 2;
    const QByteArray pause(16000, '\0'); // 0.5 s
    QByteArray pcm;
    while (pcm.size() < wanted)
        pcm += sentence + pause;
    pcm.truncate(wanted);
    return pcm;
}

TEST(LongOnDeviceDictation, FiveThirtyAndHundredTwentySecondsAllComeBackWithText)
{
    QTemporaryDir dir;
    const QByteArray sentence =
        TestAudio::spoken(QStringLiteral("Please write this sentence into the editor and keep it."), dir.path());
    if (sentence.isEmpty())
        GTEST_SKIP() << "espeak-ng and sox make the speech";
    const QString model = dir.filePath(QStringLiteral("model.bin"));
    ASSERT_TRUE(TinyWhisperModel::write(model));

    QtScheduler clock;
    LocalTranscriptionService service(
        [model](const QString&, const QString&) {
            if (const QString error = SpeechEngineModule::ensureLoaded(); !error.isEmpty())
                return SpeechEngineLoad{nullptr, error};
            return SpeechEngineModule::loadEngine(model);
        },
        [] { return QStringLiteral("en"); }, dir.filePath(QStringLiteral("models")), clock);
    service.preload();
    ASSERT_TRUE(QTest::qWaitFor([&] { return service.isReady(); }, scaledWaitMs(60000)));

    for (const double seconds : {5.0, 30.0, 120.0}) {
        const QString wav = dir.filePath(QStringLiteral("dictation-%1.wav").arg(seconds));
        const QByteArray pcm = speechFor(sentence, seconds);
        std::vector<qint16> samples(size_t(pcm.size() / 2));
        std::memcpy(samples.data(), pcm.constData(), size_t(pcm.size()));
        ASSERT_TRUE(TestAudio::writeWav(wav, samples));

        const auto deadline = service.deadlineFor(seconds);
        std::optional<OnDeviceTranscriptionOutcome> outcome;
        QElapsedTimer took;
        took.start();
        service.transcribe(wav, [&](const OnDeviceTranscriptionOutcome& o) { outcome = o; });
        // Bounded only so that a hung decoder fails the test; the service's own
        // deadline is what is under test.
        ASSERT_TRUE(QTest::qWaitFor([&] { return outcome.has_value(); }, scaledWaitMs(900000))) << seconds;
        std::cerr << seconds << " s of speech: " << took.elapsed() << " ms (its first deadline "
                  << deadline.count() << " ms)" << std::endl;
        ASSERT_TRUE(outcome->succeeded()) << seconds << " s: " << outcome->errorDescription().toStdString();
        EXPECT_TRUE(outcome->text.startsWith(TinyWhisperModel::sentence())) << outcome->text.toStdString();
    }
    EXPECT_TRUE(service.finishWork(scaledWaitMs(30000)));
}

} // namespace
