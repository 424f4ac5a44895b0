// The recorder on the test desktop's sound server: CPU while recording from
// the desktop's virtual microphone (goal: under 1% of one core) and the time
// from audio entering a test microphone (a pipe source) to its chunk reaching
// the consumer (goal: under 10 ms median). The recorder is pointed at its
// microphone as the controller points it (chosenDeviceUID); without that it
// recorded the default source, where the burst never came, and every sample
// of the latency timed out.

#include "Core/Recording/AudioRecorder.h"
#include "Helpers/Devices/AudioDeviceManager.h"
#include "Helpers/Settings/AppSettings.h"
#include "platform/Scheduler.h"
#include "platform/SoundServer.h"
#include "support/BenchSupport.h"
#include "support/PulseTestSource.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMutex>
#include <QEventLoop>
#include <QTimer>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <ctime>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double processCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

struct Quiet {
    bool stopped = false;
    AudioRecorderListener listener()
    {
        return {{}, [this](const QByteArray&) { stopped = true; }, {}, {}};
    }
};

// Sleeps in the event loop (no polling, so the measurement sees only real work).
void waitMs(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

bool prepare(PulseTestSource& mic, benchmark::State& state)
{
    if (!mic.isLoaded()) {
        state.SkipWithError("no sound server (run inside scripts/desktop-session.sh)");
        return false;
    }
    AppSettings::shared().setAudioInputDeviceUID(mic.name());
    QElapsedTimer t;
    t.start();
    while (!AudioDeviceManager().getDeviceID(mic.name()) && t.elapsed() < 5000)
        waitMs(50);
    return true;
}

// CPU of the process over `seconds`, in percent of one core.
double cpuPercentOver(int seconds)
{
    const double cpu0 = processCpuSeconds();
    const auto t0 = Clock::now();
    waitMs(seconds * 1000);
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    return 100.0 * (processCpuSeconds() - cpu0) / wall;
}

// The process's CPU while a recording runs, minus the same process idle with
// the virtual microphone's writer running: what the recording itself costs.
void BM_RecorderCpu(benchmark::State& state)
{
    PulseTestSource mic;
    if (!prepare(mic, state))
        return;
    mic.play(PulseTestSource::sine(440, 0.3, 1000), true);
    Quiet delegate;
    AudioRecorder recorder(std::make_shared<AudioDeviceManager>(), Scheduler::shared(), SoundServer::shared());
    recorder.listener = delegate.listener();
    // The test desktop's own microphone (scripts/desktop-inner.sh): a virtual
    // source over a null sink that pacat feeds in 20 ms periods, shaped like a
    // desktop's, where the recorder wakes for every period.
    recorder.chosenDeviceUID = [] { return QStringLiteral("virtual_mic"); };
    std::atomic<int> chunks{0};
    recorder.onAudioBuffer = [&](const QByteArray&) { ++chunks; };
    for (auto _ : state) {
        const double idle = cpuPercentOver(5);
        recorder.startRecording();
        waitMs(500); // past the start
        const int chunks0 = chunks.load();
        const double recording = cpuPercentOver(5);
        const int delivered = chunks.load() - chunks0;
        recorder.stopRecording();
        waitMs(300);
        state.counters["idle_cpu_percent"] = idle;
        state.counters["recording_cpu_percent"] = recording;
        state.counters["recorder_cpu_percent_of_core"] = recording - idle;
        state.counters["chunks_per_s"] = delivered / 5.0;
        state.counters["goal_percent"] = 1.0;
    }
}
BENCHMARK(BM_RecorderCpu)->Iterations(1)->Unit(benchmark::kMillisecond);

// A burst after silence: from its first bytes entering the microphone to the chunk holding them.
void BM_CaptureToChunkLatency(benchmark::State& state)
{
    PulseTestSource mic;
    if (!prepare(mic, state))
        return;
    Quiet delegate;
    AudioRecorder recorder(std::make_shared<AudioDeviceManager>(), Scheduler::shared(), SoundServer::shared());
    recorder.listener = delegate.listener();
    // As the controller does: without it the recorder takes the default source.
    recorder.chosenDeviceUID = [&mic] { return mic.name(); };
    QMutex mutex;
    Clock::time_point seen{};
    recorder.onAudioBuffer = [&](const QByteArray& chunk) {
        const auto* s = reinterpret_cast<const qint16*>(chunk.constData());
        for (qsizetype i = 0; i < chunk.size() / 2; ++i) {
            if (s[i] > 1000) {
                QMutexLocker lock(&mutex);
                if (seen == Clock::time_point{})
                    seen = Clock::now();
                return;
            }
        }
    };
    recorder.startRecording();
    waitMs(1000);
    QByteArray burst(3200, '\0');
    std::fill(reinterpret_cast<qint16*>(burst.data()), reinterpret_cast<qint16*>(burst.data()) + 1600, qint16(8000));
    std::vector<double> samples;
    for (auto _ : state) {
        {
            QMutexLocker lock(&mutex);
            seen = {};
        }
        mic.play(burst);
        QElapsedTimer t;
        t.start();
        for (;;) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            QMutexLocker lock(&mutex);
            if (seen != Clock::time_point{} || t.elapsed() > 3000)
                break;
        }
        QMutexLocker lock(&mutex);
        const double ms = seen == Clock::time_point{} ? 3000.0
            : std::chrono::duration<double, std::milli>(seen - mic.playStartedAt()).count();
        samples.push_back(ms);
        state.SetIterationTime(ms / 1000.0);
        lock.unlock();
        waitMs(400); // silence between bursts
    }
    const bool stillRecording = recorder.isRecording();
    recorder.cancelRecording();
    BenchSupport::reportLatency(state, samples);
    state.counters["goal_median_ms"] = 10;
    if (!stillRecording)
        state.SkipWithError("the recording ended during the run");
}
BENCHMARK(BM_CaptureToChunkLatency)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return BenchSupport::runWithQt(argc, argv);
}
