// The request engine's overhead and the warm-up's effect, against the fake
// proxy on 127.0.0.1 with keep-alive connections.
//
// EngineVsPlainCurl: 200 uploads of the same ~100 KB multipart body through
// TranscriptionService::transcribe (warm pipeline) and through one reused curl
// easy handle, interleaved; goal: median(engine) / median(curl) <= 1.10.
// WarmVsColdFirstByte: time to the first byte of the reply over TLS on a cold
// session vs after the warm-up; reported.

#include "Core/Upload/TranscriptionService.h"
#include "support/FakeProxy.h"
#include "support/TestCertificates.h"

#include <QDir>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>

namespace {

// Each benchmark iteration sends this many requests through the engine and the same number through
// curl, one of each in turn.
constexpr int kRequests = 200;
// 100 * 1024 - 900 = 101,500 bytes of audio; the multipart headers and the other form fields fill
// out the rest.
constexpr int kAudioBytes = 100 * 1024 - 900; // with the form's other parts about 100 KB

// Sorts the copy it is given, then takes the middle value of an odd count or the mean of the two
// middle values of an even count; for example {3, 1, 5, 2} sorts to 1, 2, 3, 5 and gives (2 + 3) /
// 2 = 2.5.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

// Steady-clock microseconds. Only differences between two readings mean anything, because the
// clock's epoch is unspecified.
double nowUs()
{
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// curl write callback. Returning size * count tells curl that every byte was taken. If it returned
// less, curl would end the transfer with an error.
size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

// Answers HEAD with an empty 200 and uploads with a short transcript.
bool startProxy(FakeProxy& proxy, benchmark::State& state)
{
    if (!proxy.start()) {
        state.SkipWithError("fake proxy did not start");
        return false;
    }
    proxy.setHandler([](const FakeRequest& r) {
        return r.method == "HEAD" ? FakeReply{} : FakeReply::json(R"({"text":"benchmark transcript"})");
    });
    return true;
}

void EngineVsPlainCurl(benchmark::State& state)
{
    FakeProxy proxy;
    if (!startProxy(proxy, state))
        return;
    const QByteArray audio(kAudioBytes, 'a');

    TranscriptionService service;
    service.setApiKey(QStringLiteral("ovd_bench"));
    service.setApiBaseURL(proxy.baseUrl() + QStringLiteral("/transcribe"));
    service.setDeviceId(QStringLiteral("BENCH-DEVICE"));
    // Warms the pipeline with one request so that connection setup stays out of the timed loop.
    service.beginPipeline();
    service.transcribe(audio, QStringLiteral("wav")); // warm

    // The plain call sends the very body the engine sent.
    proxy.clearRecords();
    service.transcribe(audio, QStringLiteral("wav"));
    const FakeRequest sample = proxy.requests().at(0);
    const QByteArray body = sample.body;
    CURL* easy = curl_easy_init();
    curl_slist* headers = nullptr;
    // Copies the engine's own values for these headers. A header the engine did not send goes out
    // with an empty value.
    for (const char* name : {"Authorization", "Content-Type", "X-Device-ID"})
        headers = curl_slist_append(headers, (QByteArray(name) + ": " + sample.header(name).value_or("")).constData());
    // A header with no value stops curl from adding its default "Expect: 100-continue" to large
    // POSTs. That header would cost curl an extra round trip the engine does not pay.
    headers = curl_slist_append(headers, "Expect:");
    const QByteArray url = (proxy.baseUrl() + QStringLiteral("/transcribe")).toUtf8();
    curl_easy_setopt(easy, CURLOPT_URL, url.constData());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    // curl does not copy POSTFIELDS, so body must stay alive until curl_easy_cleanup below; it
    // does, because it lives to the end of the function.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.constData());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, discard);
    // This first perform opens the keep-alive connection that the reused handle then keeps for the
    // timed requests.
    curl_easy_perform(easy); // warm

    std::vector<double> engine, plain;
    for (auto _ : state) {
        // Engine and curl requests alternate, so any drift in machine load during the run falls on
        // both medians alike.
        for (int i = 0; i < kRequests; ++i) {
            double t0 = nowUs();
            const auto result = service.transcribe(audio, QStringLiteral("wav"));
            engine.push_back(nowUs() - t0);
            if (!result.ok())
                state.SkipWithError("engine request failed");
            t0 = nowUs();
            if (curl_easy_perform(easy) != CURLE_OK)
                state.SkipWithError("curl request failed");
            plain.push_back(nowUs() - t0);
        }
    }
    service.endPipeline();
    curl_slist_free_all(headers);
    curl_easy_cleanup(easy);

    // For example e = 1,100 us and p = 1,000 us give a ratio of 1.10, which is exactly at the
    // goal.
    const double e = median(engine), p = median(plain);
    state.counters["engine_median_us"] = e;
    state.counters["curl_median_us"] = p;
    state.counters["ratio"] = e / p;
    state.counters["goal_ratio_max"] = 1.10;
    state.counters["body_bytes"] = static_cast<double>(body.size());
}

void WarmVsColdFirstByte(benchmark::State& state)
{
    QTemporaryDir dir;
    const auto certs = TestCertificates::create(dir.path());
    if (!certs) {
        state.SkipWithError("openssl could not make test certificates");
        return;
    }
    FakeProxy proxy(FakeProxy::tls(certs->certPath, certs->keyPath));
    if (!startProxy(proxy, state))
        return;
    const QByteArray audio(kAudioBytes, 'a');
    // Total time less download time is the wait up to the first reply byte; for example 12 ms
    // total with 2 ms of download gives 10 ms.
    auto firstByteMs = [](const NetworkTimingBreakdown& b) { return double(b.totalMs - b.downloadMs); };

    std::vector<double> cold, warm;
    for (auto _ : state) {
        for (int i = 0; i < 30; ++i) {
            // A new service for every sample, so no TLS session or connection carries over from
            // earlier requests. The warm service differs only in calling beginPipeline before its
            // request.
            TranscriptionService coldService(TranscriptionService::Timing{}, certs->caPath);
            coldService.setApiKey(QStringLiteral("k"));
            coldService.setApiBaseURL(proxy.baseUrl() + QStringLiteral("/transcribe"));
            coldService.transcribe(audio, QStringLiteral("wav"));
            // A sample is recorded only when a breakdown is returned, so the two vectors can end
            // up with different sizes.
            if (auto b = coldService.lastNetworkBreakdown())
                cold.push_back(firstByteMs(*b));

            TranscriptionService warmService(TranscriptionService::Timing{}, certs->caPath);
            warmService.setApiKey(QStringLiteral("k"));
            warmService.setApiBaseURL(proxy.baseUrl() + QStringLiteral("/transcribe"));
            warmService.beginPipeline();
            warmService.transcribe(audio, QStringLiteral("wav"));
            if (auto b = warmService.lastNetworkBreakdown())
                warm.push_back(firstByteMs(*b));
            warmService.endPipeline();
        }
    }
    state.counters["cold_first_byte_median_ms"] = median(cold);
    state.counters["warm_first_byte_median_ms"] = median(warm);
}

} // namespace

// One iteration, because the inner loops already repeat the requests and the counters are medians
// over them.
BENCHMARK(EngineVsPlainCurl)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(WarmVsColdFirstByte)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    // Keep the engine's debug log out of the user's caches folder.
    QTemporaryDir cache;
    ::setenv("XDG_CACHE_HOME", QFile::encodeName(cache.path()).constData(), 1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
