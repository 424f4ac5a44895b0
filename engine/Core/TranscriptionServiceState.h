#pragma once
// The client's settings, timings and session behind its lock, shared by its
// two source files: the calls (TranscriptionService.cpp) and the sessions and
// request engine they go through (TranscriptionServiceRequests.cpp).

#include "Core/TranscriptionService.h"

#include <chrono>
#include <future>

struct TranscriptionService::State {
    // The warm-up request of the open pipeline.
    struct WarmUp {
        std::promise<bool> promise;
        std::shared_future<bool> result = promise.get_future().share();
        std::shared_ptr<HttpTask> task;
    };

    static std::int64_t steadyUs()
    {
        return std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    std::mutex mutex;
    QString apiKey;
    QString apiBaseURL;
    QString model = QString::fromLatin1(kDefaultModel);
    QString language = QStringLiteral("en");
    QString formattingApiBaseURL;
    std::optional<QString> deviceId;
    std::optional<ProxyTimingBreakdown> lastProxyTiming;

    std::shared_ptr<HttpSession> session;
    std::shared_ptr<WarmUp> warmUp;
    std::optional<std::int64_t> warmUpCompletedAt;
};
