#pragma once
// The client's private side, shared by its two source files: the socket loop
// (RealtimeTranscriptionService.cpp) and the handling of the proxy's frames
// and the commit (RealtimeTranscriptionServiceFrames.cpp).

#include "Core/RealtimeTranscriptionService.h"
#include "Core/ScribeProtocol.h"
#include "platform/Dispatch.h"
#include "platform/NetworkError.h"
#include "platform/Scheduler.h"

#include <QMutex>
#include <QPointer>
#include <QWebSocket>

#include <vector>

// Its members run on `queue` unless said otherwise.
class RealtimeTranscriptionService::Impl : public std::enable_shared_from_this<Impl> {
public:
    Impl() : queue(std::make_unique<SerialQueue>(QStringLiteral("com.orvane.realtime"))) {}
    ~Impl();

    // Runs `step` on the queue; completions it collected run after the step,
    // so callers never observe a half-done step.
    void post(std::function<void()> step);
    // Runs a step on the queue thread itself (socket signals).
    template <typename F>
    void step(F&& work)
    {
        ++depth;
        work();
        if (--depth == 0) {
            while (!deferred.empty()) {
                auto pending = std::move(deferred);
                deferred.clear();
                for (auto& completion : pending)
                    completion();
            }
        }
    }

    void connectStep(const QString& proxyUrl, const QString& authToken, const QString& deviceId,
                     const QString& language, const QMap<QString, QString>& context, ConnectCompletion completion);
    void sendAudioStep(const QByteArray& chunk);
    void commitStep(std::optional<double> timeoutSeconds, ResultCompletion completion);
    void disconnectStep();
    void teardown();

    // What callers on other threads read, under sharedMutex.
    void setState(State next);
    State stateSnapshot() const;
    QString partialSnapshot() const;
    TranscriptCallback partialCallback() const;
    TranscriptCallback committedCallback() const;

    mutable QMutex sharedMutex;
    State sharedState = State::idle();
    QString sharedPartial;
    TranscriptCallback onPartial;
    TranscriptCallback onCommitted;

    std::unique_ptr<SerialQueue> queue;

private:
    void attach(QWebSocket* socket, quint64 gen);
    void onConnected(quint64 gen);
    void onFrame(quint64 gen, const QByteArray& bytes);
    void onSocketFailure(quint64 gen, const NetworkError& error);
    void onOpeningTimeout(quint64 gen);
    void onCommitTimeout(quint64 token, double seconds);

    void handleFirstReply(const ScribeProtocol::ServerFrame& frame);
    void failConnect(const Error& error);
    void handleLoopFrame(const ScribeProtocol::ServerFrame& frame);
    void receiveFailure(const Error& error);
    void handleStreamError(const Error& error);
    void cancelCommitTimeout();
    void resumeResult(std::variant<ScribeResult, Error> outcome);
    void closeSocket();
    void dropClosingSocket(const QPointer<QWebSocket>& socket);
    void later(std::function<void()> completion) { deferred.push_back(std::move(completion)); }

    // A timer whose work reaches the queue only while the client exists.
    TimerId scheduleOnQueue(std::chrono::milliseconds delay, std::function<void(Impl*)> work);

    State state = State::idle();
    QWebSocket* socket = nullptr;
    quint64 generation = 0;
    bool awaitingFirstReply = false;
    bool listening = false;
    std::optional<NetworkError> tlsFailure;
    QByteArray pendingStartFrame;
    ConnectCompletion connectWaiter;
    ResultCompletion resultWaiter;
    ScopedTimer openingTimer;
    ScopedTimer commitTimer;
    quint64 commitTimeoutToken = 0;
    bool commitTimeoutActive = false;
    qint64 partialCount = 0;
    std::optional<std::int64_t> streamingStartMs;
    QString lastPartialText;
    QString committedTranscript;
    std::vector<QPointer<QWebSocket>> closing;
    std::vector<std::function<void()>> deferred;
    int depth = 0;
};
