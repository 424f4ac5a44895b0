#pragma once
// The on-device model asked from a worker thread. The service, its model and
// its answer belong to the main thread, so the request is posted there and the
// worker waits for the answer; end() (any thread) stops the wait at once and
// gives up the run, so the model stops working for nobody.

#include "Core/OnDevice/OnDeviceError.h"

#include <QString>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class LocalTranscriptionService;

class OnDeviceCall {
public:
    // Posts the request to the main thread; `done` runs there once the model
    // answered. Nothing is asked once `owner` is gone; the run is given up
    // when `givenUp` (any thread) says so.
    static void post(LocalTranscriptionService* local, std::weak_ptr<const void> owner, const QString& audioPath,
                     std::function<void(OnDeviceOutcome)> done, std::function<bool()> givenUp = {});

    OnDeviceCall(LocalTranscriptionService& local, std::weak_ptr<const void> owner);

    // Blocks (never on the main thread); none once ended.
    std::optional<OnDeviceOutcome> transcribe(const QString& audioPath);
    void end();

private:
    struct Wait {
        std::mutex mutex;
        std::condition_variable answered;
        std::optional<OnDeviceOutcome> outcome;
        std::atomic<bool> ended{false};
    };

    LocalTranscriptionService& m_local;
    std::weak_ptr<const void> m_owner;
    std::shared_ptr<Wait> m_wait = std::make_shared<Wait>();
};
