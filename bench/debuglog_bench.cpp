// Debug log throughput: lines per second from 8 threads, one open-append-close
// per line, with the file starting just under the rotation limit so the run
// includes an emptying.

#include "Helpers/Base/DebugLog.h"

#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <thread>
#include <vector>

namespace {

void BM_DebugLogEightThreads(benchmark::State& state)
{
    constexpr int kThreads = 8;
    constexpr int kLinesPerThread = 5000;
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        DebugLog log(dir.path() + QStringLiteral("/logs"));
        QFile::resize(log.logPath(), DebugLog::kMaxFileSize - 100000);
        state.ResumeTiming();
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&log, t] {
                for (int i = 0; i < kLinesPerThread; ++i)
                    log.log(QStringLiteral("[PIPE] ② worker %1 line %2 with a typical amount of text").arg(t).arg(i));
            });
        for (auto& th : threads)
            th.join();
    }
    state.SetItemsProcessed(state.iterations() * kThreads * kLinesPerThread);
}
BENCHMARK(BM_DebugLogEightThreads)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
