// The client's session on its thread: opening the stream, the audio, its
// end; and its public face. The proxy's frames and the commit are in
// RealtimeTranscriptionServiceFrames.cpp.

#include "Core/Stream/RealtimeTranscriptionService.h"
#include "Helpers/Secrets/SecretText.h"

#include "Core/Stream/RealtimeTranscriptionServiceImpl.h"
#include "Core/Upload/TranscriptionService.h"
#include "Helpers/Base/DebugLog.h"

#include <QNetworkRequest>

namespace {
using Error = RealtimeTranscriptionService::Error;
using RealtimeError = RealtimeTranscriptionService::RealtimeError;
using State = RealtimeTranscriptionService::State;
} // namespace

// The socket's three signals each run inside step(), so any completion they queue with later()
// runs only after the handler has returned. The socket's timers and resultWait's time-out both go
// through scheduleOnQueue, so their work runs on the queue and not on the scheduler's thread.
RealtimeTranscriptionService::Impl::Impl(Scheduler& clock)
    : queue(std::make_unique<SerialQueue>(QStringLiteral("com.orvane.realtime")))
    , scheduler(clock)
    , socket({[this] { step([&] { onConnected(); }); },
              [this](const QByteArray& bytes) { step([&] { onFrame(bytes); }); },
              [this](const NetworkError& error) { step([&] { onSocketFailure(error); }); }},
             [this](auto delay, auto work) { scheduleOnQueue(delay, std::move(work)); },
             // The upload's cap: a larger frame closes the stream (it then fails over).
             TranscriptionService::kTranscribeReplyLimit, kCloseGrace)
    , transcript(clock)
    , resultWait(clock, [this](auto delay, auto work) { return scheduleOnQueue(delay, std::move(work)); })
{
}

RealtimeTranscriptionService::Impl::~Impl()
{
    // sync blocks until teardown has run on the queue thread, so the pending connect and result
    // waiters are answered and the socket is aborted while every field still exists.
    queue->sync([this] { teardown(); });
    queue.reset(); // joins the thread before the fields go
}

void RealtimeTranscriptionService::Impl::post(std::function<void()> step)
{
    // step() wraps the work, so completions collected during it through later() run only after the
    // whole step has returned.
    queue->async([this, work = std::move(step)] { this->step(work); });
}

TimerId RealtimeTranscriptionService::Impl::scheduleOnQueue(std::chrono::milliseconds delay, std::function<void()> work)
{
    // A weak pointer is used, not `this`, because the scheduler fires on its own thread and may do
    // so after the Impl is gone; lock() then fails and the work is dropped. weak_from_this is
    // non-empty only once the Impl is owned by the shared_ptr made in the public constructor.
    std::weak_ptr<Impl> weak = weak_from_this();
    return scheduler.schedule(delay, [weak, work = std::move(work)] {
        // Runs on the scheduler's thread; a pending post dies with the queue.
        if (auto self = weak.lock())
            self->post(work);
    });
}

void RealtimeTranscriptionService::Impl::setState(State next)
{
    // Impl keeps its own copy for the queue thread and publishes the same value for state()
    // callers on other threads.
    state = std::move(next);
    shared.setState(state);
}

void RealtimeTranscriptionService::Impl::connectStep(const QString& proxyUrl, const QString& authToken,
                                                     const QString& deviceId, const QString& language,
                                                     const QMap<QString, QString>& context,
                                                     ConnectCompletion completion)
{
    // Connect is allowed from idle only. For example, a connect made while streaming completes
    // with invalidState "connect called in state: " plus the state's name, and the running session
    // is left as it is. The completion goes through later(), so it runs after this step and never
    // inside it.
    if (state.kind() != State::Kind::idle) {
        const Error error = RealtimeError::invalidState(QStringLiteral("connect called in state: ") + state.name());
        later([completion, error] { completion(error); });
        return;
    }
    // The state is set before the URL and header checks, so a bad URL or header leaves the client
    // failed, not idle. A new connect is then refused until disconnect returns the client to idle.
    // This differs from failConnect, which resets to idle.
    setState(State::connecting());
    debugLog(QStringLiteral("[WS] connecting to proxy scribe"));

    const std::optional<QUrl> url = StreamProtocol::streamUrl(proxyUrl);
    if (!url) {
        const Error error = RealtimeError::connectionFailed(QStringLiteral("Bad URL"));
        setState(State::failed(error));
        later([completion, error] { completion(error); });
        return;
    }

    const std::optional<StreamProtocol::Headers> headers = StreamProtocol::openingHeaders(authToken, deviceId);
    if (!headers) {
        const Error error = RealtimeError::connectionFailed(QStringLiteral("Bad header value"));
        setState(State::failed(error));
        later([completion, error] { completion(error); });
        return;
    }
    QNetworkRequest request(*url);
    for (const auto& [name, value] : *headers)
        request.setRawHeader(name, value);

    // The completion is parked until handleFirstReply, failConnect, a failed start-frame send,
    // disconnectStep or teardown takes it. Each of these exchanges it with null, so it runs at
    // most once.
    connectWaiter = std::move(completion);
    awaitingFirstReply = true;
    // The start frame is kept until onConnected sends it; it cannot go earlier because the socket
    // is not yet open.
    pendingStartFrame = StreamProtocol::startFrame(context, language);
    socket.open(request);
    // Armed once the socket is there: a socket that failed at once has nothing to time out.
    if (awaitingFirstReply) {
        // The timer is tied to this socket's generation, so a timer outliving this opening finds a
        // different generation in onOpeningTimeout and does nothing.
        const quint64 gen = socket.generation();
        openingTimer = ScopedTimer(&scheduler,
                                   scheduleOnQueue(kOpeningTimeout, [this, gen] { onOpeningTimeout(gen); }));
    }
}

void RealtimeTranscriptionService::Impl::onConnected()
{
    // Connected signals matter only while the opening is under way. exchange() empties
    // pendingStartFrame, so the start frame is sent once even if the signal repeats.
    if (!awaitingFirstReply)
        return;
    const QByteArray frame = std::exchange(pendingStartFrame, QByteArray());
    if (frame.isEmpty())
        return;
    // If the start frame cannot be sent, the waiter gets connectionLost. The state stays
    // connecting and the socket is not closed here.
    if (!socket.send(frame)) {
        // Handed to the caller as is; the caller disconnects after a failed connect.
        awaitingFirstReply = false;
        openingTimer.cancel();
        if (ConnectCompletion waiter = std::exchange(connectWaiter, nullptr)) {
            const Error error = NetworkError::connectionLost();
            later([waiter, error] { waiter(error); });
        }
    }
}

void RealtimeTranscriptionService::Impl::onFrame(const QByteArray& bytes)
{
    // Before the first reply, a frame is treated as the handshake answer. After it, frames are
    // handled only while listening. Any frame arriving after a result, an error or a disconnect is
    // dropped.
    if (awaitingFirstReply)
        handleFirstReply(StreamProtocol::parseServerFrame(bytes));
    else if (listening)
        handleLoopFrame(StreamProtocol::parseServerFrame(bytes));
}

void RealtimeTranscriptionService::Impl::onSocketFailure(const NetworkError& error)
{
    // A failure while opening fails the connect. A failure while listening first clears listening,
    // so a second failure from the same socket is ignored. A failure in any other phase is
    // ignored.
    if (awaitingFirstReply) {
        failConnect(error);
    } else if (listening) {
        listening = false;
        receiveFailure(error);
    }
}

void RealtimeTranscriptionService::Impl::onOpeningTimeout(quint64 gen)
{
    // A stale timer from an earlier socket, or one firing after the first reply, is ignored.
    if (gen != socket.generation() || !awaitingFirstReply)
        return;
    failConnect(NetworkError::timedOut());
}

void RealtimeTranscriptionService::Impl::sendAudioStep(const QByteArray& chunk)
{
    // Chunks are dropped silently in every state but streaming, including connecting and
    // committed. Empty chunks are always dropped.
    if (state.kind() != State::Kind::streaming || chunk.isEmpty() || !socket.isOpen())
        return;
    if (!socket.send(StreamProtocol::audioFrame(chunk))) {
        const Error error = NetworkError::connectionLost();
        debugLog(QStringLiteral("[WS] send error: ") + errorDescription(error));
        handleStreamError(error);
    }
}

void RealtimeTranscriptionService::Impl::disconnectStep()
{
    // The commit time-out is cancelled first, so it cannot fire into a session that is closing.
    resultWait.cancelTimeout();
    if (ConnectCompletion waiter = std::exchange(connectWaiter, nullptr)) {
        // What the pending opening would have reported once its socket is cancelled.
        const Error error = NetworkError::cancelled();
        debugLog(QStringLiteral("[WS] connection failed: ") + errorDescription(error));
        later([waiter, error] { waiter(error); });
    }
    // A commit still waiting gets invalidState "disconnected". Once the state is completed, its
    // result was already delivered, so the wait is only forgotten.
    if (state.kind() != State::Kind::completed)
        resumeResult(RealtimeError::invalidState(QStringLiteral("disconnected")));
    else
        resultWait.forget();
    awaitingFirstReply = false;
    openingTimer.cancel();
    const bool wasListening = std::exchange(listening, false);
    socket.close();
    if (wasListening) {
        // The closed socket's pending read fails; it must find this session idle
        // and must never reach a later one.
        const quint64 gen = socket.generation();
        post([this, gen] {
            if (gen == socket.generation())
                receiveFailure(NetworkError::cancelled());
        });
    }
    // The client ends idle whatever state it was in, which makes disconnect the way out of failed.
    setState(State::idle());
    debugLog(QStringLiteral("[WS] disconnected → idle"));
}

void RealtimeTranscriptionService::Impl::teardown()
{
    // teardown already runs on the queue through sync, so it uses step() directly. Its later()
    // completions run when this step ends. Both waiters are answered before the socket is aborted.
    step([this] {
        if (ConnectCompletion waiter = std::exchange(connectWaiter, nullptr))
            later([waiter] { waiter(NetworkError::cancelled()); });
        if (state.kind() != State::Kind::completed)
            resumeResult(RealtimeError::invalidState(QStringLiteral("self deallocated")));
        resultWait.cancelTimeout();
        openingTimer.cancel();
        awaitingFirstReply = listening = false;
        socket.abortAll();
    });
}

// ---- public face: everything is queued onto the client's thread ----

RealtimeTranscriptionService::RealtimeTranscriptionService(Scheduler& scheduler)
    : d(std::make_shared<Impl>(scheduler))
{
}

RealtimeTranscriptionService::~RealtimeTranscriptionService() = default;

// This reads the copy published by setState, not Impl::state, which only the queue thread touches.
RealtimeTranscriptionService::State RealtimeTranscriptionService::state() const
{
    return d->shared.state();
}

QString RealtimeTranscriptionService::lastPartialText() const
{
    return d->shared.partial();
}

void RealtimeTranscriptionService::setOnPartialTranscript(TranscriptCallback callback)
{
    d->shared.setOnPartial(std::move(callback));
}

bool RealtimeTranscriptionService::hasOnPartialTranscript() const
{
    return bool(d->shared.onPartial());
}

void RealtimeTranscriptionService::setOnCommittedTranscript(TranscriptCallback callback)
{
    d->shared.setOnCommitted(std::move(callback));
}

bool RealtimeTranscriptionService::hasOnCommittedTranscript() const
{
    return bool(d->shared.onCommitted());
}

void RealtimeTranscriptionService::connect(const QString& proxyUrl, const QString& authToken, const QString& deviceId,
                                           const QString& language, const QMap<QString, QString>& context,
                                           ConnectCompletion completion)
{
    SecretText::remember(authToken);
    // An empty completion is replaced by a no-op, so every later() call can invoke it without a
    // null check.
    if (!completion)
        completion = [](std::optional<Error>) {};
    Impl* impl = d.get();
    impl->post([impl, proxyUrl, authToken, deviceId, language, context, completion = std::move(completion)]() mutable {
        impl->connectStep(proxyUrl, authToken, deviceId, language, context, std::move(completion));
    });
}

void RealtimeTranscriptionService::sendAudio(const QByteArray& chunk)
{
    Impl* impl = d.get();
    // The chunk is captured by value, and the queue keeps the calls in order, so chunks reach
    // sendAudioStep in the order sendAudio was called.
    impl->post([impl, chunk] { impl->sendAudioStep(chunk); });
}

void RealtimeTranscriptionService::commitAndWaitForResult(std::optional<double> timeoutSeconds,
                                                          ResultCompletion completion)
{
    if (!completion)
        completion = [](std::variant<ScribeResult, Error>) {};
    Impl* impl = d.get();
    impl->post([impl, timeoutSeconds, completion = std::move(completion)]() mutable {
        impl->commitStep(timeoutSeconds, std::move(completion));
    });
}

void RealtimeTranscriptionService::disconnect()
{
    // Cleared at once, so a handler set right after this call survives it.
    d->shared.setOnPartial(nullptr);
    Impl* impl = d.get();
    // The disconnect is queued behind any earlier connect, audio or commit, so those run first and
    // then find the session closed.
    impl->post([impl] { impl->disconnectStep(); });
}
