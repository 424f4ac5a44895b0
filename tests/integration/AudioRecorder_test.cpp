// The recorder against pipe-source microphones on the test desktop's sound server.

#include "Core/Recording/AudioRecorder.h"
#include "Helpers/Base/DebugLog.h"
#include "Helpers/Devices/AudioDeviceManager.h"
#include "Helpers/Settings/AppSettings.h"
#include "platform/Dispatch.h"
#include "platform/SoundServer.h"
#include "support/fake/ManualScheduler.h"
#include "support/PulseTestSource.h"
#include "support/WaitUntil.h"

#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QProcess>
#include <QTest>
#include <QThread>
#include <gtest/gtest.h>

#include <cmath>

namespace {

struct FakeDelegate {
    int started = 0;
    std::vector<AudioRecorderError> failures;
    std::optional<QByteArray> stopped;
    std::optional<QByteArray> maxed;
    bool offMain = false;

    void note() { offMain |= !Dispatch::isMainThread(); }
    AudioRecorderListener listener()
    {
        return {[this] { note(); ++started; }, [this](const QByteArray& d) { note(); stopped = d; },
                [this](const AudioRecorderError& e) { note(); failures.push_back(e); },
                [this](const QByteArray& d) { note(); maxed = d; }};
    }
};

struct ChunkLog {
    QMutex mutex;
    std::vector<QByteArray> chunks;
    std::function<void(const QByteArray&)> handler()
    {
        return [this](const QByteArray& c) {
            QMutexLocker lock(&mutex);
            chunks.push_back(c);
        };
    }
    QByteArray joined()
    {
        QMutexLocker lock(&mutex);
        QByteArray all;
        for (const auto& c : chunks)
            all += c;
        return all;
    }
    size_t count()
    {
        QMutexLocker lock(&mutex);
        return chunks.size();
    }
};

// Where the fed ramp (1, 2, 3, ...) starts in recorded samples; past the end when it never arrived.
qsizetype rampStart(const QByteArray& data)
{
    const auto* s = reinterpret_cast<const qint16*>(data.constData());
    const qsizetype n = data.size() / 2;
    qsizetype start = 0;
    while (start < n && s[start] != 1)
        ++start;
    return start;
}

bool logContains(const QString& text)
{
    QFile f(DebugLog::shared().logPath());
    return f.open(QIODevice::ReadOnly) && QString::fromUtf8(f.readAll()).contains(text);
}

class AudioRecorderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsSet("ORVANE_RECORDER_CHILD"))
            GTEST_SKIP() << "child run";
        if (!PulseTestSource::serverAvailable())
            GTEST_SKIP() << "no sound server (run inside scripts/desktop-session.sh)";
        recorder.listener = delegate.listener();
        recorder.onAudioBuffer = chunks.handler();
    }
    // The microphone chosen in the settings, as the engine's recorder reads it.
    AudioRecorderTest() { recorder.chosenDeviceUID = [] { return AppSettings::shared().audioInputDeviceUID(); }; }
    void TearDown() override { AppSettings::shared().setAudioInputDeviceUID(QString()); }

    void useMic(PulseTestSource& mic)
    {
        ASSERT_TRUE(mic.isLoaded());
        AppSettings::shared().setAudioInputDeviceUID(mic.name());
        ASSERT_TRUE(waitUntil([&] { return AudioDeviceManager().getDeviceID(mic.name()).has_value(); }, 5000));
    }

    ManualScheduler clock;
    FakeDelegate delegate;
    ChunkLog chunks;
    AudioRecorder recorder{std::make_shared<AudioDeviceManager>(), clock, SoundServer::shared()};
};

TEST_F(AudioRecorderTest, ChunksInOrderAtRealRateAndTheWholeRecordingAtStop)
{
    PulseTestSource mic;
    useMic(mic);
    const QByteArray fed = PulseTestSource::ramp(16000 * 4);
    mic.play(fed);

    recorder.startRecording();
    ASSERT_TRUE(recorder.isRecording());
    EXPECT_EQ(delegate.started, 1);
    EXPECT_EQ(recorder.activeDeviceName(), std::optional<QString>(mic.description()));
    ASSERT_TRUE(waitUntil([&] { return chunks.count() > 0; }, 3000));
    QElapsedTimer t;
    t.start();
    const size_t firstCount = chunks.count();
    QTest::qWait(2000);
    const double rate = double(chunks.count() - firstCount) * 3200.0 / (double(t.elapsed()) / 1000.0);
    EXPECT_NEAR(rate, 32000.0, 32000.0 * 0.15);

    recorder.stopRecording();
    EXPECT_FALSE(recorder.isRecording());
    ASSERT_TRUE(waitUntil([&] { return delegate.stopped.has_value(); }, 3000));
    const QByteArray data = *delegate.stopped;

    // Every chunk is 3,200 bytes except a shorter last one; together they are the recording.
    {
        QMutexLocker lock(&chunks.mutex);
        ASSERT_GE(chunks.chunks.size(), 2u);
        for (size_t i = 0; i + 1 < chunks.chunks.size(); ++i)
            ASSERT_EQ(chunks.chunks[i].size(), 3200) << i;
        EXPECT_LE(chunks.chunks.back().size(), 3200);
    }
    EXPECT_EQ(chunks.joined(), data);
    EXPECT_EQ(data.size() % 2, 0);

    // The fed ramp came through in order without gaps: find its start and compare.
    const qsizetype n = data.size() / 2;
    const qsizetype start = rampStart(data);
    ASSERT_LT(start, n) << "the fed audio never arrived";
    const qsizetype overlap = std::min<qsizetype>(n - start, fed.size() / 2);
    EXPECT_GT(overlap, 16000);
    EXPECT_EQ(data.mid(start * 2, overlap * 2), fed.left(overlap * 2));
    EXPECT_FALSE(delegate.offMain);
    EXPECT_TRUE(logContains(QStringLiteral("Set input device to: ") + mic.name()));
}

// 5.3 chunks of audio and then nothing: the stop must hand the short rest on
// as a last chunk and include it in the recording.
TEST_F(AudioRecorderTest, StopDrainsTheShortTail)
{
    PulseTestSource mic;
    mic.setSilenceBetweenPlays(false);
    useMic(mic);
    recorder.startRecording();
    QTest::qWait(500); // the stream is connected
    const QByteArray fed = PulseTestSource::ramp(8000 + 500);
    mic.play(fed);
    ASSERT_TRUE(waitUntil([&] { return chunks.count() >= 5; }, 5000));
    QTest::qWait(500);
    recorder.stopRecording();
    ASSERT_TRUE(waitUntil([&] { return delegate.stopped.has_value(); }, 3000));
    // A loaded sound server may open the source with a block of silence before
    // the fed audio; everything fed must follow it whole, ending in the tail.
    const QByteArray recorded = chunks.joined();
    ASSERT_GE(recorded.size(), fed.size());
    const qsizetype lead = recorded.size() - fed.size();
    EXPECT_EQ(recorded.left(lead), QByteArray(lead, '\0'));
    EXPECT_EQ(recorded.mid(lead), fed);
    EXPECT_EQ(*delegate.stopped, recorded);
    QMutexLocker lock(&chunks.mutex);
    ASSERT_EQ(chunks.chunks.size(), static_cast<size_t>((recorded.size() + 3199) / 3200));
    // The fed audio ends 1,000 bytes into a chunk: only a drained tail delivers them.
    EXPECT_EQ(chunks.chunks.back().size(), recorded.size() % 3200 ? recorded.size() % 3200 : 3200);
}

// A stop while the user still speaks: the recording and the chunks handed on
// hold everything the microphone had given the sound server up to ~100 ms
// before the stop, in order.
TEST_F(AudioRecorderTest, StopKeepsTheLastAudioBeforeIt)
{
    PulseTestSource mic;
    useMic(mic);
    const QByteArray fed = PulseTestSource::ramp(16000 * 8);
    for (const int speakMs : {1230, 870, 1550}) {
        SCOPED_TRACE(speakMs);
        delegate.stopped.reset();
        {
            QMutexLocker lock(&chunks.mutex);
            chunks.chunks.clear();
        }
        recorder.startRecording();
        QTest::qWait(300); // the stream is open
        mic.play(fed);
        QTest::qWait(speakMs);
        const QByteArray handedOn = chunks.joined();
        const auto stoppedAt = std::chrono::steady_clock::now();
        recorder.stopRecording();
        const qsizetype spokenBytes = mic.playedBy(stoppedAt - std::chrono::milliseconds(100));
        ASSERT_GT(spokenBytes, 3 * 3200);
        ASSERT_TRUE(waitUntil([&] { return delegate.stopped.has_value(); }, 1000));
        const QByteArray data = *delegate.stopped;
        EXPECT_EQ(chunks.joined(), data);
        EXPECT_TRUE(data.startsWith(handedOn)) << "audio handed on before the stop is not in the recording";
        // The ramp from its first sample on, without a gap, at least as far as was spoken.
        const qsizetype n = data.size() / 2;
        const qsizetype start = rampStart(data);
        ASSERT_LT(start, n) << "the fed audio never arrived";
        const QByteArray heard = data.mid(start * 2, std::min<qsizetype>(data.size() - start * 2, fed.size()));
        EXPECT_EQ(heard, fed.left(heard.size()));
        EXPECT_GE(heard.size(), spokenBytes) << "the last " << (spokenBytes - heard.size()) / 32
                                             << " ms spoken before the stop are missing";
        mic.stopPlaying();
    }
}

// A stop hands its audio over from the main loop; a cancel or a new start
// before then means the audio belongs to nobody any more.
TEST_F(AudioRecorderTest, CancelOrNewStartSilencesAStopStillDraining)
{
    PulseTestSource mic;
    useMic(mic);
    mic.play(PulseTestSource::ramp(16000 * 3));
    for (const bool restart : {false, true}) {
        SCOPED_TRACE(restart ? "new start" : "cancel");
        delegate.stopped.reset();
        recorder.startRecording();
        ASSERT_TRUE(waitUntil([&] { return chunks.count() >= 3; }, 5000));
        recorder.stopRecording();
        if (restart)
            recorder.startRecording();
        else
            recorder.cancelRecording();
        QTest::qWait(300);
        EXPECT_FALSE(delegate.stopped.has_value());
        if (restart) {
            recorder.stopRecording();
            ASSERT_TRUE(waitUntil([&] { return delegate.stopped.has_value(); }, 3000));
        }
    }
}

TEST_F(AudioRecorderTest, LevelOfAKnownSine)
{
    PulseTestSource mic;
    useMic(mic);
    mic.play(PulseTestSource::sine(440.0, 0.5, 1000), true);
    // The live level comes as the audio does, off the main thread.
    struct Heard {
        QMutex mutex;
        QList<float> levels;
        int onMainThread = 0;
    };
    const auto heard = std::make_shared<Heard>();
    QThread* main = QThread::currentThread();
    recorder.onLevel = [heard, main](float level) {
        QMutexLocker lock(&heard->mutex);
        heard->levels << level;
        heard->onMainThread += QThread::currentThread() == main;
    };
    const auto lastHeard = [&] {
        QMutexLocker lock(&heard->mutex);
        return heard->levels.isEmpty() ? -1.0f : heard->levels.last();
    };
    EXPECT_EQ(recorder.currentAudioLevel(), 0.0f);
    recorder.startRecording();
    // Wait until the window holds only sine.
    ASSERT_TRUE(waitUntil([&] { return std::abs(recorder.currentAudioLevel() - 0.3536f) < 0.02f; }, 5000));
    QTest::qWait(300);
    EXPECT_NEAR(recorder.currentAudioLevel(), 0.5 / std::sqrt(2.0), 0.02);
    EXPECT_NEAR(lastHeard(), 0.5 / std::sqrt(2.0), 0.02);
    {
        QMutexLocker lock(&heard->mutex);
        // At least one level a 0.1 s of audio, none on the main thread.
        EXPECT_GE(heard->levels.size(), 5);
        EXPECT_EQ(heard->onMainThread, 0);
    }
    recorder.cancelRecording();
    EXPECT_EQ(recorder.currentAudioLevel(), 0.0f);
    QTest::qWait(200);
    EXPECT_FALSE(delegate.stopped.has_value()); // a cancel hands nothing over
    EXPECT_TRUE(logContains(QStringLiteral("Recording cancelled")));
}

TEST_F(AudioRecorderTest, FullScaleSquareLevelIsCapped)
{
    PulseTestSource mic;
    useMic(mic);
    QByteArray square(3200, Qt::Uninitialized);
    auto* d = reinterpret_cast<qint16*>(square.data());
    for (int i = 0; i < 1600; ++i)
        d[i] = (i / 20) % 2 ? qint16(-32768) : qint16(32767);
    mic.play(square, true);
    recorder.startRecording();
    ASSERT_TRUE(waitUntil([&] { return recorder.currentAudioLevel() == 1.0f; }, 5000));
    recorder.cancelRecording();
}

TEST_F(AudioRecorderTest, MaxDurationStopsOnVirtualTimeAndHandsOverTheAudio)
{
    PulseTestSource mic;
    useMic(mic);
    recorder.startRecording();
    ASSERT_TRUE(waitUntil([&] { return chunks.count() >= 3; }, 3000));
    clock.advance(AudioRecorder::kMaxRecordingDuration - std::chrono::seconds(1));
    EXPECT_TRUE(recorder.isRecording());
    clock.advance(std::chrono::seconds(1));
    EXPECT_FALSE(recorder.isRecording());
    ASSERT_TRUE(waitUntil([&] { return delegate.maxed.has_value(); }, 3000));
    EXPECT_GE(delegate.maxed->size(), 3 * 3200);
    EXPECT_FALSE(delegate.stopped.has_value());
    EXPECT_TRUE(logContains(QStringLiteral("Max recording duration (540s) reached — auto-stopping")));

    // A stop before the limit cancels the timer.
    recorder.startRecording();
    ASSERT_TRUE(waitUntil([&] { return chunks.count() >= 5; }, 3000));
    recorder.stopRecording();
    ASSERT_TRUE(waitUntil([&] { return delegate.stopped.has_value(); }, 3000));
    delegate.maxed.reset();
    clock.advance(AudioRecorder::kMaxRecordingDuration * 2);
    QCoreApplication::processEvents();
    EXPECT_FALSE(delegate.maxed.has_value());
}

TEST_F(AudioRecorderTest, MissingChosenDeviceFallsBackToTheDefault)
{
    AppSettings::shared().setAudioInputDeviceUID(QStringLiteral("unplugged_mic"));
    recorder.startRecording();
    ASSERT_TRUE(recorder.isRecording());
    EXPECT_EQ(recorder.activeDeviceName(), std::optional<QString>(QStringLiteral("Virtual_Microphone")));
    EXPECT_TRUE(logContains(QStringLiteral("Set input device to system default")));
    ASSERT_TRUE(waitUntil([&] { return chunks.count() > 0; }, 5000));
    recorder.stopRecording();
    ASSERT_TRUE(waitUntil([&] { return delegate.stopped.has_value(); }, 3000));
    EXPECT_TRUE(delegate.failures.empty());
}

TEST_F(AudioRecorderTest, DeviceUnpluggedWhileRecordingNeverHangs)
{
    PulseTestSource mic;
    useMic(mic);
    mic.play(PulseTestSource::ramp(16000 * 10));
    recorder.startRecording();
    ASSERT_TRUE(waitUntil([&] { return chunks.count() >= 3; }, 3000));
    mic.unload();
    QTest::qWait(500);
    // Either the sound server moved the stream to another microphone, or the recorder reported the loss.
    if (recorder.isRecording()) {
        recorder.stopRecording();
        ASSERT_TRUE(waitUntil([&] { return delegate.stopped.has_value(); }, 3000));
        EXPECT_GE(delegate.stopped->size(), 3 * 3200);
    } else {
        EXPECT_EQ(delegate.failures.size(), 1u);
    }
}

TEST_F(AudioRecorderTest, DeviceThatDeliversNothingFails)
{
    PulseTestSource mic;
    useMic(mic);
    mic.suspend(true);
    recorder.startRecording();
    EXPECT_TRUE(recorder.isRecording());
    QTest::qWait(500);
    clock.advance(AudioRecorder::kNoAudioTimeout);
    EXPECT_FALSE(recorder.isRecording());
    ASSERT_EQ(delegate.failures.size(), 1u);
    EXPECT_EQ(delegate.failures[0].kind, AudioRecorderError::Kind::audioSystem);
    EXPECT_TRUE(delegate.failures[0].errorDescription().contains(QStringLiteral("No audio")));
    recorder.stopRecording(); // after a failure: nothing to stop, nobody called
    EXPECT_FALSE(delegate.stopped.has_value());
    EXPECT_TRUE(logContains(QStringLiteral("Not currently recording")));
    mic.suspend(false);

    // The next recording on a working device is unaffected by the stuck one.
    mic.play(PulseTestSource::ramp(16000));
    recorder.startRecording();
    ASSERT_TRUE(waitUntil([&] { return chunks.count() >= 2; }, 5000));
    recorder.stopRecording();
    ASSERT_TRUE(waitUntil([&] { return delegate.stopped.has_value(); }, 3000));
}

TEST_F(AudioRecorderTest, StartWhileRecordingChangesNothing)
{
    PulseTestSource mic;
    useMic(mic);
    recorder.startRecording();
    recorder.startRecording();
    EXPECT_EQ(delegate.started, 1);
    EXPECT_TRUE(logContains(QStringLiteral("Already recording")));
    recorder.cancelRecording();
    recorder.cancelRecording(); // idle: nothing
    EXPECT_FALSE(recorder.isRecording());
}

TEST_F(AudioRecorderTest, WarmUpOpensTheDefaultInputOnceAndReportsNothing)
{
    recorder.warmUp();
    ASSERT_TRUE(waitUntil([&] { return logContains(QStringLiteral("Audio subsystem pre-warmed (PulseAudio)")); }, 5000));
    EXPECT_EQ(delegate.started, 0);
    EXPECT_TRUE(delegate.failures.empty());
    EXPECT_FALSE(recorder.isRecording());
}

// Without a sound server: run in a child process, whose Qt never saw a server.
// These run only in a child process whose Qt never saw a sound server.
class NoSoundServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!qEnvironmentVariableIsSet("ORVANE_RECORDER_CHILD"))
            GTEST_SKIP() << "runs in the child of NoSoundServerRun";
    }
};

TEST_F(NoSoundServer, RecorderReportsFailureWithoutHanging)
{
    ManualScheduler clock;
    FakeDelegate delegate;
    AudioRecorder recorder(std::make_shared<AudioDeviceManager>(), clock, SoundServer::shared());
    recorder.listener = delegate.listener();
    recorder.warmUp();
    ASSERT_TRUE(waitUntil([&] { return logContains(QStringLiteral("Audio warmup skipped — no input device available: ")); }, 5000));
    recorder.startRecording();
    QTest::qWait(500);
    clock.advance(AudioRecorder::kNoAudioTimeout);
    ASSERT_FALSE(recorder.isRecording());
    ASSERT_EQ(delegate.failures.size(), 1u);
    EXPECT_FALSE(recorder.activeDeviceName().has_value());
    EXPECT_TRUE(logContains(QStringLiteral("WARNING: No default input device found")));
}

TEST_F(NoSoundServer, DeviceListIsSystemDefaultAlone)
{
    AudioDeviceManager manager;
    EXPECT_EQ(manager.getInputDevices(), (QList<AudioInputDevice>{{QString(), QStringLiteral("System Default")}}));
    EXPECT_TRUE(logContains(QStringLiteral("Found 1 audio input devices (including System Default)")));
    EXPECT_FALSE(manager.getDefaultInputDeviceName().has_value());
}

TEST(NoSoundServerRun, ChildProcess)
{
    if (qEnvironmentVariableIsSet("ORVANE_RECORDER_CHILD"))
        GTEST_SKIP();
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ORVANE_RECORDER_CHILD"), QStringLiteral("1"));
    env.insert(QStringLiteral("PULSE_SERVER"), QStringLiteral("unix:/nonexistent/orvane-no-server"));
    env.insert(QStringLiteral("PULSE_CLIENTCONFIG"), QStringLiteral("/dev/null"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=NoSoundServer.*")});
    ASSERT_TRUE(child.waitForFinished(30000)) << "the recorder hung without a sound server";
    const QString output = QString::fromUtf8(child.readAll());
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 2 tests"))) << output.toStdString();
}

} // namespace
