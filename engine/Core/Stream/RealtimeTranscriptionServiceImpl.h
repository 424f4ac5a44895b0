#pragma once
// The client's private side, shared by its two source files: the session on
// its thread (RealtimeTranscriptionService.cpp) and the handling of the
// proxy's frames and the commit (RealtimeTranscriptionServiceFrames.cpp).

#include "Core/Stream/StepRunner.h"
#include "Core/Stream/StreamProtocol.h"
#include "Core/Stream/StreamResultWait.h"
#include "Core/Stream/StreamSharedState.h"
#include "Core/Stream/StreamSocket.h"
#include "Core/Stream/StreamTranscript.h"
#include "Core/Stream/RealtimeTranscriptionService.h"
#include "platform/Dispatch.h"
#include "platform/NetworkError.h"
#include "platform/Scheduler.h"

// Its members run on `queue` unless said otherwise.
class RealtimeTranscriptionService::Impl : public std::enable_shared_from_this<Impl> {
public:
    explicit Impl(Scheduler& scheduler);
    ~Impl();

    // Runs `step` on the queue; completions it collected run after the step,
    // so callers never observe a half-done step.
    void post(std::function<void()> step);
    // Runs a step on the queue thread itself (socket signals).
    template <typename F>
    void step(F&& work) { steps.run(std::forward<F>(work)); }

    void connectStep(const QString& proxyUrl, const QString& authToken, const QString& deviceId,
                     const QString& language, const QMap<QString, QString>& context, ConnectCompletion completion);
    void sendAudioStep(const QByteArray& chunk);
    void commitStep(std::optional<double> timeoutSeconds, ResultCompletion completion);
    void disconnectStep();
    void teardown();

    // Published to `shared` as well, for callers on other threads.
    void setState(State next);

    StreamSharedState shared;
    std::unique_ptr<SerialQueue> queue;

private:
    void onConnected();
    void onFrame(const QByteArray& bytes);
    void onSocketFailure(const NetworkError& error);
    void onOpeningTimeout(quint64 gen);
    void onCommitTimeout(double seconds);

    void handleFirstReply(const StreamProtocol::ServerFrame& frame);
    void failConnect(const Error& error);
    void handleLoopFrame(const StreamProtocol::ServerFrame& frame);
    void receiveFailure(const Error& error);
    void handleStreamError(const Error& error);
    void resumeResult(std::variant<ScribeResult, Error> outcome);
    void later(std::function<void()> completion) { steps.later(std::move(completion)); }

    // A timer whose work reaches the queue only while the client exists.
    TimerId scheduleOnQueue(std::chrono::milliseconds delay, std::function<void()> work);

    Scheduler& scheduler;
    State state = State::idle();
    StreamSocket socket;
    StreamTranscript transcript;
    StreamResultWait resultWait;
    bool awaitingFirstReply = false;
    bool listening = false;
    QByteArray pendingStartFrame;
    ConnectCompletion connectWaiter;
    ScopedTimer openingTimer;
    StepRunner steps;
};
