// The sound server connection against the test desktop's server: its device
// list, a recording stream, sample playback, and what happens without a server.

#include "platform/SoundServer.h"
#include "support/ChildTest.h"
#include "support/PrivateSoundServer.h"
#include "support/PulseTestSource.h"
#include "support/WaitUntil.h"

#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMutex>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>
#include <gtest/gtest.h>

#include <cmath>

#include <csignal>

namespace {

std::optional<SoundServer::Device> findSource(const QString& name)
{
    for (const auto& s : SoundServer::shared().sources())
        if (s.name == name)
            return s;
    return std::nullopt;
}

// What a capture handed on, shared with the connection's thread.
struct Captured {
    QMutex mutex;
    QByteArray bytes;
    QStringList errors;
    bool done = false;
    bool dataAfterDone = false;

    SoundCapture::DataHandler data()
    {
        return [this](const char* d, size_t n) {
            QMutexLocker lock(&mutex);
            dataAfterDone |= done;
            bytes.append(d, qsizetype(n));
        };
    }
    SoundCapture::ErrorHandler error()
    {
        return [this](const QString& e) {
            QMutexLocker lock(&mutex);
            errors.append(e);
        };
    }
    SoundCapture::DoneHandler finished()
    {
        return [this] {
            QMutexLocker lock(&mutex);
            done = true;
        };
    }
    qsizetype size()
    {
        QMutexLocker lock(&mutex);
        return bytes.size();
    }
    QByteArray all()
    {
        QMutexLocker lock(&mutex);
        return bytes;
    }
    QStringList errorList()
    {
        QMutexLocker lock(&mutex);
        return errors;
    }
    bool isDone()
    {
        QMutexLocker lock(&mutex);
        return done;
    }
    // Root mean square of the last `samples` samples, 0..1.
    double level(int samples)
    {
        QMutexLocker lock(&mutex);
        const qsizetype n = std::min<qsizetype>(samples, bytes.size() / 2);
        if (n == 0)
            return 0.0;
        const auto* s = reinterpret_cast<const qint16*>(bytes.constData()) + bytes.size() / 2 - n;
        double sum = 0.0;
        for (qsizetype i = 0; i < n; ++i)
            sum += (s[i] / 32767.0) * (s[i] / 32767.0);
        return std::sqrt(sum / double(n));
    }
};

// Plays `fed` (without silence after it) into a capture of `mic` once the
// stream is open, and returns once its own last samples arrived: not a byte
// count, since on a busy machine the stream's silence can reach the ramp's size
// before the ramp arrives.
void playAndCapture(PulseTestSource& mic, SoundCapture& capture, Captured& got, const QByteArray& fed)
{
    mic.setSilenceBetweenPlays(false);
    ASSERT_TRUE(mic.isLoaded());
    ASSERT_TRUE(waitUntil([&] { return findSource(mic.name()).has_value(); }));
    capture.start(mic.name());
    QTest::qWait(300); // the stream is open
    mic.play(fed);
    ASSERT_TRUE(waitUntil([&] { return got.all().contains(fed.right(64)); }));
}

class SoundServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsSet("ORVANE_SOUND_CHILD"))
            GTEST_SKIP() << "child run";
        if (!PulseTestSource::serverAvailable())
            GTEST_SKIP() << "no sound server (run inside scripts/desktop-session.sh)";
        ASSERT_TRUE(SoundServer::shared().connect());
    }
};

TEST_F(SoundServerTest, DeviceListAndDefaultFollowTheServer)
{
    PulseTestSource mic(QStringLiteral("Orvane Listed Mic"));
    ASSERT_TRUE(mic.isLoaded());
    ASSERT_TRUE(waitUntil([&] { return findSource(mic.name()).has_value(); }));
    const auto listed = *findSource(mic.name());
    EXPECT_EQ(listed.description, QStringLiteral("Orvane Listed Mic"));
    EXPECT_FALSE(listed.isMonitor);
    EXPECT_EQ(listed.sampleRate, 16000);
    EXPECT_EQ(listed.channels, 1);
    EXPECT_EQ(listed.sampleFormat, 3);

    // An output's recording source is listed as such; the output knows it.
    const auto speakersMonitor = findSource(QStringLiteral("speakers.monitor"));
    ASSERT_TRUE(speakersMonitor);
    EXPECT_TRUE(speakersMonitor->isMonitor);
    bool sinkFound = false;
    for (const auto& sink : SoundServer::shared().sinks())
        if (sink.name == QStringLiteral("speakers")) {
            sinkFound = true;
            EXPECT_EQ(sink.monitorSource, QStringLiteral("speakers.monitor"));
        }
    EXPECT_TRUE(sinkFound);

    // The default follows the server's setting.
    ASSERT_TRUE(PulseTestSource::pactl({QStringLiteral("set-default-source"), mic.name()}));
    EXPECT_TRUE(waitUntil([&] {
        const auto d = SoundServer::shared().defaultSource();
        return d && d->name == mic.name();
    }));
    ASSERT_TRUE(PulseTestSource::pactl({QStringLiteral("set-default-source"), QStringLiteral("virtual_mic")}));
    EXPECT_TRUE(waitUntil([&] {
        const auto d = SoundServer::shared().defaultSource();
        return d && d->description == QStringLiteral("Virtual_Microphone");
    }));

    mic.unload();
    EXPECT_TRUE(waitUntil([&] { return !findSource(mic.name()); }));
    ASSERT_TRUE(mic.load());
    EXPECT_TRUE(waitUntil([&] { return findSource(mic.name()).has_value(); }));
}

TEST_F(SoundServerTest, CaptureOfAKnownToneAtRealRate)
{
    PulseTestSource mic;
    ASSERT_TRUE(mic.isLoaded());
    ASSERT_TRUE(waitUntil([&] { return findSource(mic.name()).has_value(); }));
    mic.play(PulseTestSource::sine(440.0, 0.5, 1000), true);

    Captured got;
    SoundCapture capture(got.data(), got.error());
    capture.start(mic.name());
    ASSERT_TRUE(waitUntil([&] { return std::abs(got.level(1600) - 0.5 / std::sqrt(2.0)) < 0.02; }));
    const qsizetype before = got.size();
    QElapsedTimer t;
    t.start();
    // Two seconds of sound: the 440 Hz tone crosses zero 880 times a second
    // of 16 kHz samples whatever the machine's load, so its crossings tell the
    // rate; the wall clock only says the capture is not faster than real time
    // (a busy machine may deliver it late, never early).
    constexpr qsizetype kTwoSeconds = 2 * 32000;
    ASSERT_TRUE(waitUntil([&] { return got.size() - before >= kTwoSeconds; }, 20000));
    EXPECT_GE(t.elapsed(), qint64(2000 * 0.85));
    const QByteArray sound = got.all().mid(before, kTwoSeconds);
    int crossings = 0;
    const auto sample = [&sound](qsizetype i) { return qFromLittleEndian<qint16>(sound.constData() + 2 * i); };
    for (qsizetype i = 1; i < sound.size() / 2; ++i)
        crossings += (sample(i - 1) < 0) != (sample(i) < 0);
    EXPECT_NEAR(crossings, 2 * 880, 2 * 880 * 0.03);
    EXPECT_NEAR(got.level(8000), 0.5 / std::sqrt(2.0), 0.02);
    EXPECT_EQ(got.size() % 2, 0);
    EXPECT_TRUE(got.errorList().isEmpty());
    capture.stop();
    const qsizetype stopped = got.size();
    QTest::qWait(200);
    EXPECT_EQ(got.size(), stopped) << "data after stop";
}

// Audio fed and then nothing: finish hands over everything fed and calls back
// once before it returns, and nothing follows.
TEST_F(SoundServerTest, FinishHandsOverTheTail)
{
    PulseTestSource mic;
    Captured got;
    SoundCapture capture(got.data(), got.error());
    const QByteArray fed = PulseTestSource::ramp(8000 + 500);
    playAndCapture(mic, capture, got, fed);
    if (HasFatalFailure())
        return;
    capture.finish(got.finished());
    ASSERT_TRUE(got.isDone()) << "the finish waited for the server";
    const QByteArray all = got.all();
    EXPECT_EQ(all.right(fed.size()), fed);
    EXPECT_EQ(all.left(all.size() - fed.size()), QByteArray(all.size() - fed.size(), '\0'));
    QTest::qWait(200);
    EXPECT_FALSE(got.dataAfterDone);
    EXPECT_TRUE(got.errorList().isEmpty());

    // A finish before anything opened calls back at once; a second finish does not.
    Captured idle;
    SoundCapture unopened(idle.data(), idle.error());
    unopened.finish(idle.finished());
    EXPECT_TRUE(idle.isDone());
}

TEST_F(SoundServerTest, FailuresReachTheErrorHandler)
{
    struct Case {
        const char* what;
        bool removeMidway;
        const char* expected;
    };
    for (const Case& c : {Case{"source removed while recording", true, "The microphone stopped delivering audio"},
                          Case{"no such source", false, "The sound server could not open the microphone"}}) {
        SCOPED_TRACE(c.what);
        PulseTestSource mic;
        ASSERT_TRUE(mic.isLoaded());
        ASSERT_TRUE(waitUntil([&] { return findSource(mic.name()).has_value(); }));
        Captured got;
        SoundCapture capture(got.data(), got.error());
        if (c.removeMidway) {
            capture.start(mic.name());
            ASSERT_TRUE(waitUntil([&] { return got.size() >= 3200; }));
            mic.unload();
        } else {
            capture.start(mic.name() + QStringLiteral("_absent"));
        }
        ASSERT_TRUE(waitUntil([&] { return !got.errorList().isEmpty(); }));
        EXPECT_TRUE(got.errorList().first().startsWith(QLatin1String(c.expected))) << got.errorList().first().toStdString();
        // The stream is closed: a finish now calls back at once.
        capture.finish(got.finished());
        EXPECT_TRUE(got.isDone());
        QTest::qWait(100);
        EXPECT_EQ(got.errorList().size(), 1);
    }
}

// A sample played on the default output is heard on that output's recording source, twice.
TEST_F(SoundServerTest, PlayedSampleIsHeardOnTheOutput)
{
    Captured heard;
    SoundCapture monitor(heard.data(), heard.error());
    monitor.start(QStringLiteral("speakers.monitor"));
    ASSERT_TRUE(waitUntil([&] { return heard.size() >= 3200; }));
    auto clip = std::make_shared<SoundServer::Clip>();
    clip->sampleRate = 44100;
    clip->channels = 1;
    clip->pcm = QByteArray(44100 / 5 * 2, Qt::Uninitialized); // 0.2 s of 1 kHz
    auto* s = reinterpret_cast<qint16*>(clip->pcm.data());
    for (int i = 0; i < 44100 / 5; ++i)
        s[i] = qint16(16000 * std::sin(2.0 * M_PI * 1000.0 * i / 44100.0));
    const QString name = QStringLiteral("orvane-test-%1").arg(QCoreApplication::applicationPid());
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(waitUntil([&] { return heard.level(1600) < 0.01; }));
        SoundServer::shared().play(name, clip);
        EXPECT_TRUE(waitUntil([&] { return heard.level(800) > 0.2; }));
    }
}

TEST(SoundClip, FromWav)
{
    const auto wav = [](quint16 format, quint16 channels, quint32 rate, quint16 bits, const QByteArray& data,
                        bool extraChunk) {
        QByteArray fmt(16, '\0');
        qToLittleEndian<quint16>(format, fmt.data());
        qToLittleEndian<quint16>(channels, fmt.data() + 2);
        qToLittleEndian<quint32>(rate, fmt.data() + 4);
        qToLittleEndian<quint16>(bits, fmt.data() + 14);
        const auto chunk = [](const char* id, const QByteArray& body) {
            QByteArray out(id, 4);
            QByteArray size(4, '\0');
            qToLittleEndian<quint32>(quint32(body.size()), size.data());
            out += size + body;
            if (body.size() % 2)
                out += '\0';
            return out;
        };
        QByteArray body = "WAVE" + chunk("fmt ", fmt);
        if (extraChunk)
            body += chunk("LIST", QByteArray("odd", 3));
        body += chunk("data", data);
        QByteArray size(4, '\0');
        qToLittleEndian<quint32>(quint32(body.size()), size.data());
        return "RIFF" + size + body;
    };
    const QByteArray pcm("\x01\x02\x03\x04\x05\x06\x07\x08", 8);
    struct Case {
        const char* what;
        QByteArray file;
        bool valid;
        int rate, channels;
        QByteArray expected;
    };
    const Case cases[] = {
        {"mono 16-bit", wav(1, 1, 44100, 16, pcm, false), true, 44100, 1, pcm},
        {"stereo, a chunk of odd length before the data", wav(1, 2, 48000, 16, pcm, true), true, 48000, 2, pcm},
        {"stereo data cut inside a frame", wav(1, 2, 48000, 16, pcm.left(6), false), true, 48000, 2, pcm.left(4)},
        {"8-bit", wav(1, 1, 8000, 8, pcm, false), false, 0, 0, {}},
        {"compressed", wav(3, 1, 8000, 16, pcm, false), false, 0, 0, {}},
        {"not a WAV file", QByteArray("ID3\x03 some other file"), false, 0, 0, {}},
        {"data longer than the file", wav(1, 1, 16000, 16, pcm, false).chopped(2), false, 0, 0, {}},
        {"empty", QByteArray(), false, 0, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto clip = SoundServer::Clip::fromWav(c.file);
        ASSERT_EQ(clip.has_value(), c.valid);
        if (!clip)
            continue;
        EXPECT_EQ(clip->sampleRate, c.rate);
        EXPECT_EQ(clip->channels, c.channels);
        EXPECT_EQ(clip->pcm, c.expected);
    }
    // The bundle's own start sound.
    QFile chirp(qEnvironmentVariable("ORVANE_SOURCE_DIR") + QStringLiteral("/resources/chirp.wav"));
    ASSERT_TRUE(chirp.open(QIODevice::ReadOnly));
    const auto clip = SoundServer::Clip::fromWav(chirp.readAll());
    ASSERT_TRUE(clip);
    EXPECT_EQ(clip->sampleRate, 44100);
    EXPECT_GT(clip->pcm.size(), 1000);
}

// Runs in a child process whose sound server is absent or does not answer.
class NoSoundServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!qEnvironmentVariableIsSet("ORVANE_SOUND_CHILD"))
            GTEST_SKIP() << "runs in the child of SoundServerMissing";
    }
};

TEST_F(NoSoundServer, ClearErrorWithinTheBoundedWait)
{
    QElapsedTimer t;
    t.start();
    QString error;
    EXPECT_FALSE(SoundServer::shared().connect(&error));
    EXPECT_LT(t.elapsed(), SoundServer::kConnectTimeout.count() + 1000);
    EXPECT_TRUE(error.startsWith(QStringLiteral("No sound server"))) << error.toStdString();
    EXPECT_FALSE(SoundServer::shared().isConnected());

    // Questions after that are answered at once, without a device, also
    // once a new attempt is due (it runs in the background).
    for (const bool retryDue : {false, true}) {
        SCOPED_TRACE(retryDue ? "retry due" : "right after");
        if (retryDue)
            QTest::qWait(int(SoundServer::kRetryInterval.count()) + 200);
        t.restart();
        EXPECT_TRUE(SoundServer::shared().sources().empty());
        EXPECT_FALSE(SoundServer::shared().defaultSource());
        EXPECT_LT(t.elapsed(), 500);
    }

    // A recording reports the same, and a play is dropped quietly.
    Captured got;
    SoundCapture capture(got.data(), got.error());
    capture.start(QString());
    ASSERT_TRUE(waitUntil([&] { return !got.errorList().isEmpty(); }, 10000));
    EXPECT_TRUE(got.errorList().first().startsWith(QStringLiteral("No sound server"))) << got.errorList().first().toStdString();
    auto clip = std::make_shared<SoundServer::Clip>(SoundServer::Clip{QByteArray(200, '\0'), 16000, 1});
    SoundServer::shared().play(QStringLiteral("nothing"), clip);
}

// Runs in a child process whose sound server (a private one) the test freezes.
class FrozenSoundServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!qEnvironmentVariableIsSet("ORVANE_FROZEN_SERVER_PID"))
            GTEST_SKIP() << "runs in the child of SoundServerFrozen";
    }
};

// The sound server stops answering just as the user stops: everything it had
// delivered, the last ~100 ms included, is handed over at once all the same.
TEST_F(FrozenSoundServer, FinishHandsOverWhatArrivedWithoutTheServer)
{
    const pid_t server = pid_t(qEnvironmentVariableIntValue("ORVANE_FROZEN_SERVER_PID"));
    QString error;
    ASSERT_TRUE(SoundServer::shared().connect(&error)) << error.toStdString();
    PulseTestSource mic;
    Captured got;
    SoundCapture capture(got.data(), got.error());
    // 0.53 s: the last piece the microphone writes is 30 ms of audio.
    const QByteArray fed = PulseTestSource::ramp(8000 + 500);
    playAndCapture(mic, capture, got, fed);
    if (HasFatalFailure())
        return;

    ASSERT_EQ(::kill(server, SIGSTOP), 0);
    struct Thaw {
        pid_t pid;
        ~Thaw() { ::kill(pid, SIGCONT); }
    } thaw{server};
    QElapsedTimer t;
    t.start();
    capture.finish(got.finished());
    // Not a timing goal: a finish that waits for the frozen server never calls back.
    waitUntil([&] { return got.isDone(); }, 2000);
    EXPECT_TRUE(got.isDone()) << "the finish waited for the server";
    const QByteArray all = got.all();
    ASSERT_GE(all.size(), fed.size());
    EXPECT_EQ(all.right(fed.size()), fed);
    EXPECT_TRUE(got.errorList().isEmpty());
}

TEST(SoundServerFrozen, ChildProcess)
{
    if (qEnvironmentVariableIsSet("ORVANE_SOUND_CHILD") || qEnvironmentVariableIsSet("ORVANE_FROZEN_SERVER_PID"))
        GTEST_SKIP();
    if (QStandardPaths::findExecutable(QStringLiteral("pulseaudio")).isEmpty())
        GTEST_SKIP() << "no pulseaudio";
    // A server of the child's own: freezing the desktop's would stall every other test.
    QTemporaryDir dir;
    const QString socket = dir.path() + QStringLiteral("/native");
    QProcess server;
    startPrivateSoundServer(server, dir.path(), socket);
    ASSERT_TRUE(server.waitForStarted());
    struct Stop {
        QProcess& p;
        ~Stop()
        {
            ::kill(pid_t(p.processId()), SIGCONT);
            p.kill();
            p.waitForFinished();
        }
    } stopServer{server};
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(socket); }, 10000)) << "the private sound server did not start";

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ORVANE_FROZEN_SERVER_PID"), QString::number(server.processId()));
    env.insert(QStringLiteral("PULSE_SERVER"), QStringLiteral("unix:") + socket);
    runOwnTestInChild(env, QStringLiteral("FrozenSoundServer.*"), 60000);
}

TEST(SoundServerMissing, ChildProcesses)
{
    if (qEnvironmentVariableIsSet("ORVANE_SOUND_CHILD"))
        GTEST_SKIP();
    // A socket nobody listens on, and one whose listener never answers.
    QTemporaryDir dir;
    QLocalServer silent;
    ASSERT_TRUE(silent.listen(dir.path() + QStringLiteral("/silent")));
    for (const QString& server : {QStringLiteral("unix:/nonexistent/orvane-no-server"),
                                  QStringLiteral("unix:") + dir.path() + QStringLiteral("/silent")}) {
        SCOPED_TRACE(server.toStdString());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ORVANE_SOUND_CHILD"), QStringLiteral("1"));
        env.insert(QStringLiteral("PULSE_SERVER"), server);
        env.insert(QStringLiteral("PULSE_CLIENTCONFIG"), QStringLiteral("/dev/null"));
        // The event loop accepts the child's connection and then says nothing.
        runOwnTestInChild(env, QStringLiteral("NoSoundServer.*"), 30000);
    }
}

} // namespace
