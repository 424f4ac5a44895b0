// Streaming to a local fake proxy: how long a chunk takes from sendAudio()
// to the proxy's side of the socket (an upper bound of the queue-to-socket
// time, goal: median under 1 ms), and the commit-to-result round trip.

#include "Core/Stream/RealtimeTranscriptionService.h"
#include "platform/Scheduler.h"
#include "support/CompletionProbe.h"
#include "support/FakeWebSocketServer.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <vector>

using Service = RealtimeTranscriptionService;
using ConnectProbe = CompletionProbe<std::optional<Service::Error>>;

namespace {

constexpr int kChunks = 600;          // 60 s of audio
constexpr int kChunkBytes = 3200;     // 100 ms of 16 kHz mono 16-bit PCM

// Reads the monotonic steady clock, so wall-clock adjustments during a run cannot skew the
// differences taken between two stamps.
std::int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Blocks on the probe until the connect completion runs, and counts as success only when it ran
// and carried no error. The token, device and language arguments are fixed bench values.
bool connectStreaming(Service& client, const FakeWebSocketServer& server)
{
    ConnectProbe probe;
    client.connect(server.baseUrl(), QStringLiteral("ovd_bench"), QStringLiteral("BENCH"), QStringLiteral("en"), {},
                   probe.callback());
    return probe.wait() && !probe.value().has_value();
}

double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size())))];
}

// Chunks paced `gapUs` apart (0: all at once, a worst-case burst).
void streamSixtySeconds(benchmark::State& state)
{
    // The benchmark's argument: 2000 µs between chunks paces them, and 0 sends the whole burst
    // back to back.
    const int gapUs = int(state.range(0));
    std::vector<double> latenciesUs;
    for (auto _ : state) {
        FakeWebSocketServer server;
        Service client(Scheduler::shared());
        if (!connectStreaming(client, server)) {
            state.SkipWithError("connect failed");
            return;
        }
        std::vector<std::int64_t> sentAt(kChunks);
        QByteArray chunk(kChunkBytes, '\x11');
        for (int i = 0; i < kChunks; ++i) {
            // The first two bytes carry the chunk index, low byte then high byte, so consecutive
            // payloads differ. Chunk 600 would need 0x58, 0x02.
            chunk[0] = char(i & 0xFF);
            chunk[1] = char(i >> 8);
            sentAt[size_t(i)] = nowNs();
            client.sendAudio(chunk);
            if (gapUs > 0)
                QThread::usleep(gapUs);
        }
        // Frame 0 on the connection comes before the audio, so the wait is for 1 + kChunks frames,
        // and chunk i is frame i + 1 below.
        if (!server.waitForFrames(0, 1 + kChunks, std::chrono::seconds(30))) {
            state.SkipWithError("chunks did not arrive");
            return;
        }
        const auto frames = server.connection(0).frames;
        // Latencies accumulate across all iterations, so the percentiles pool 3 × 600 = 1800
        // samples.
        for (int i = 0; i < kChunks; ++i)
            latenciesUs.push_back(double(frames[i + 1].receivedNs - sentAt[size_t(i)]) / 1000.0);
        client.disconnect();
    }
    state.counters["median_us"] = percentile(latenciesUs, 0.5);
    state.counters["p99_us"] = percentile(latenciesUs, 0.99);
    state.counters["max_us"] = percentile(latenciesUs, 1.0);
}
BENCHMARK(streamSixtySeconds)->Arg(2000)->Arg(0)->Iterations(3)->Unit(benchmark::kMillisecond);

void commitToResult(benchmark::State& state)
{
    // The server and client outlive the iterations: each round reconnects, because the previous
    // round ended with disconnect().
    FakeWebSocketServer server;
    Service client(Scheduler::shared());
    std::vector<double> roundTripsUs;
    for (auto _ : state) {
        if (!connectStreaming(client, server)) {
            state.SkipWithError("connect failed");
            return;
        }
        // One chunk is sent so that the commit has audio to transcribe.
        client.sendAudio(QByteArray(kChunkBytes, '\x22'));
        // Stamped inside the completion, so the waiting loop's polling does not count.
        auto doneAt = std::make_shared<std::atomic<std::int64_t>>(0);
        auto gotResult = std::make_shared<std::atomic<bool>>(false);
        const std::int64_t start = nowNs();
        client.commitAndWaitForResult(std::nullopt, [doneAt, gotResult](std::variant<ScribeResult, Service::Error> r) {
            gotResult->store(std::holds_alternative<ScribeResult>(r));
            doneAt->store(nowNs());
        });
        // A completion that delivered an Error still stamps doneAt, which ends the wait, so
        // gotResult must also be checked before the time is used.
        if (!FakeWebSocketServer::waitFor([&] { return doneAt->load() != 0; }) || !gotResult->load()) {
            state.SkipWithError("no result");
            return;
        }
        const double us = double(doneAt->load() - start) / 1000.0;
        roundTripsUs.push_back(us);
        // The measured round trip becomes the reported iteration time, instead of the loop's own
        // duration.
        state.SetIterationTime(us / 1e6);
        client.disconnect();
    }
    state.counters["median_us"] = percentile(roundTripsUs, 0.5);
}
BENCHMARK(commitToResult)->UseManualTime()->Iterations(200)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    // The client logs; keep that out of the user's real engine log.
    QTemporaryDir cache;
    ::setenv("XDG_CACHE_HOME", QFile::encodeName(cache.path()).constData(), 1);
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
