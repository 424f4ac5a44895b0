// The engine program's resident memory around the longest dictation, watched
// from outside: the real engine (OrvaneEngine, as users start it) records the
// test microphone, streams to the fake proxy's process and pastes; its RSS and
// where it sits (/proc/<pid>/smaps) are read once it is idle after a short
// dictation and again after a 540 s one. The 540 s are fed into the
// microphone's pipe 20 times faster than real time (the server reads a pipe
// source as fast as it is written), so the run takes under a minute; the
// engine records every byte, as it would over nine minutes.
// Goal: after / before at most 1.10.
// Run: cd build && bash ../scripts/desktop-session.sh bench/EngineMemory_bench

#include "EngineRig.h"

#include <QFile>
#include <QGuiApplication>

#include <benchmark/benchmark.h>

#include <map>
#include <string>

namespace {

using EngineRig::runEventLoopFor;
using EngineRig::waitFor;

constexpr int kLongestSeconds = 540;
constexpr int kPace = 20;
constexpr int kSettleMs = 4000;

// Resident memory of a process by kind of mapping, in MB: the main heap, the
// malloc arenas of other threads (an anonymous read-write part followed by
// its reserved rest, 64 MB in all), other anonymous memory (large buffers
// mapped on their own, stacks), and files (libraries, caches).
std::map<std::string, double> residentByKind(qint64 pid)
{
    std::map<std::string, double> kb{{"heap", 0}, {"arenas", 0}, {"anonymous", 0}, {"files", 0}, {"total", 0}};
    QFile smaps(QStringLiteral("/proc/%1/smaps").arg(pid));
    if (!smaps.open(QIODevice::ReadOnly))
        return {};
    struct Mapping {
        quint64 start = 0, end = 0;
        QByteArray perms, path;
        double rssKb = 0;
    };
    std::vector<Mapping> maps;
    for (const QByteArray& line : smaps.readAll().split('\n')) {
        if (line.isEmpty())
            continue;
        if (line.startsWith("Rss:")) {
            if (!maps.empty())
                maps.back().rssKb = line.mid(4).trimmed().split(' ').value(0).toDouble();
            continue;
        }
        const QList<QByteArray> fields = line.simplified().split(' ');
        const QList<QByteArray> range = fields.value(0).split('-');
        if (range.size() != 2 || fields.size() < 5)
            continue;
        bool okStart = false, okEnd = false;
        Mapping m;
        m.start = range[0].toULongLong(&okStart, 16);
        m.end = range[1].toULongLong(&okEnd, 16);
        if (!okStart || !okEnd)
            continue;
        m.perms = fields.value(1);
        m.path = fields.size() >= 6 ? fields.mid(5).join(' ') : QByteArray();
        maps.push_back(m);
    }
    constexpr quint64 kArena = 64ull << 20;
    for (size_t i = 0; i < maps.size(); ++i) {
        const Mapping& m = maps[i];
        kb["total"] += m.rssKb;
        if (m.path == "[heap]")
            kb["heap"] += m.rssKb;
        else if (m.path.isEmpty() && i + 1 < maps.size() && maps[i + 1].path.isEmpty()
                 && maps[i + 1].perms.startsWith("---") && maps[i + 1].start == m.end
                 && maps[i + 1].end - m.start == kArena)
            kb["arenas"] += m.rssKb;
        else if (m.path.isEmpty() || m.path.startsWith('['))
            kb["anonymous"] += m.rssKb;
        else
            kb["files"] += m.rssKb;
    }
    for (auto& [kind, value] : kb)
        value /= 1024.0;
    return kb;
}

// The bytes of the engine's last recording, from its log's "audio data ready" line.
double recordedBytes()
{
    const QString ready = QStringLiteral("[PIPE] \u2463 Audio data ready \u2014 ");
    double bytes = -1;
    for (const QString& line : EngineProcess::logMessages())
        if (line.startsWith(ready))
            bytes = line.mid(ready.size()).section(QLatin1Char(' '), 0, 0).toDouble();
    return bytes;
}

// One dictation: the shortcut, until `recorded()` says enough went in, the
// shortcut again, until its text is pasted and the paste let go of its keys.
bool dictate(EngineRig::RunningEngine& engine, const std::function<bool()>& recorded)
{
    const auto pastes = [] { return EngineRig::RunningEngine::logCount(QStringLiteral("XTest paste keys posted")); };
    const int before = pastes();
    if (!engine.startRecording())
        return false;
    if (!waitFor(recorded, 10 * 60 * 1000))
        return false;
    engine.pressShortcut();
    return waitFor([&] { return pastes() > before; }, 60000) && engine.waitForPasteToEnd();
}

void BM_EngineMemoryAfterTheLongestDictation(benchmark::State& state)
{
    constexpr double kGoalRatio = 1.10;
    const double loadBefore = EngineRig::loadAverage();
    EngineRig::RunningEngine engine(EngineRig::RunningEngine::Options{});
    if (!engine.error().isEmpty()) {
        state.SkipWithError(engine.error().toUtf8().constData());
        return;
    }
    PulseTestSource& mic = engine.mic();
    // A short dictation first brings up everything a dictation uses.
    const auto afterMs = [](int ms) {
        QElapsedTimer t;
        t.start();
        return [t, ms] { return t.elapsed() >= ms; };
    };
    if (!dictate(engine, afterMs(2000))) {
        state.SkipWithError("the short dictation was not pasted");
        return;
    }
    runEventLoopFor(kSettleMs); // its recording written, its threads asleep
    const std::map<std::string, double> before = residentByKind(engine.pid());

    // The longest one: 540 s of the speech-like tone, fed fast.
    const QByteArray second = PulseTestSource::sine(440, 0.3, 400) + PulseTestSource::sine(440, 0.08, 300)
        + PulseTestSource::sine(440, 0.0, 300);
    QByteArray longest;
    longest.reserve(second.size() * kLongestSeconds);
    for (int s = 0; s < kLongestSeconds; ++s)
        longest += second;
    // Two in a row: the allocator keeps what it learnt from the first one's
    // large buffers, so the second shows what stays for good.
    std::vector<double> totals;
    double recordedSeconds = 0;
    QElapsedTimer wall;
    for (auto _ : state) {
        wall.start();
        bool fed = false;
        const auto allFed = [&] {
            if (!fed) {
                mic.setPace(kPace);
                mic.play(longest);
                fed = true;
            }
            return mic.playedBy(std::chrono::steady_clock::now()) >= longest.size();
        };
        if (!dictate(engine, allFed)) {
            state.SkipWithError("the long dictation was not pasted");
            return;
        }
        state.SetIterationTime(double(wall.nsecsElapsed()) / 1e9);
        mic.setPace(1);
        mic.stopPlaying();
        recordedSeconds = recordedBytes() / 32000.0;
        runEventLoopFor(kSettleMs);
        totals.push_back(residentByKind(engine.pid())["total"]);
    }
    const std::map<std::string, double> after = residentByKind(engine.pid());
    if (before.empty() || after.empty()) {
        state.SkipWithError("the engine's memory could not be read");
        return;
    }
    for (const auto& [kind, mb] : before) {
        state.counters[kind + "_before_mb"] = mb;
        state.counters[kind + "_after_mb"] = after.at(kind);
    }
    const double ratio = after.at("total") / before.at("total");
    state.counters["after_ratio"] = ratio;
    state.counters["goal_ratio"] = kGoalRatio;
    state.counters["recorded_s"] = recordedSeconds;
    state.counters["total_after_first_mb"] = totals.front();
    state.counters["load_avg"] = (loadBefore + EngineRig::loadAverage()) / 2;
    state.counters["full_desktop"] = qEnvironmentVariableIsSet("ORVANE_DESKTOP_WM") ? 1 : 0;
    state.SetLabel(ratio <= kGoalRatio ? "within goal" : "OVER GOAL");
}
BENCHMARK(BM_EngineMemoryAfterTheLongestDictation)->UseManualTime()->Iterations(2)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv)
{
    const auto xdg = BenchSupport::useTemporaryXdg();
    QGuiApplication app(argc, argv);
    return BenchSupport::runIn(app, argc, argv);
}
