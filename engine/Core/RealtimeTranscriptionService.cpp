// The client's value types, its public face, and the socket loop on its
// thread; the proxy's frames and the commit are in RealtimeTranscriptionServiceFrames.cpp.

#include "Core/RealtimeTranscriptionService.h"

#include "Core/RealtimeTranscriptionServiceImpl.h"
#include "Core/TranscriptionService.h"
#include "Helpers/DebugLog.h"
#include "platform/HttpHeaderValue.h"
#include "platform/SocketNetworkError.h"

#include <QNetworkRequest>

namespace {
using Error = RealtimeTranscriptionService::Error;
using RealtimeError = RealtimeTranscriptionService::RealtimeError;
using State = RealtimeTranscriptionService::State;
} // namespace

// The three cases that carry a detail append it to a fixed prefix, so serverError("quota") reads
// "Scribe error: quota"; commitTimeout and sessionNotStarted ignore the detail.
QString RealtimeTranscriptionService::RealtimeError::errorDescription() const
{
    switch (m_case) {
    case Case::invalidState:
        return QStringLiteral("Invalid state: ") + m_detail;
    case Case::connectionFailed:
        return QStringLiteral("WebSocket connection failed: ") + m_detail;
    case Case::serverError:
        return QStringLiteral("Scribe error: ") + m_detail;
    case Case::commitTimeout:
        return QStringLiteral("Transcript commit timed out");
    case Case::sessionNotStarted:
        return QStringLiteral("Session did not start");
    }
    // Reached only when m_case holds a value outside the enum; the description is then empty.
    return {};
}

QString RealtimeTranscriptionService::errorDescription(const Error& error)
{
    // The client's own errors describe themselves; a NetworkError passes on its stored description
    // unchanged.
    if (const auto* own = std::get_if<RealtimeError>(&error))
        return own->errorDescription();
    return std::get<NetworkError>(error).errorDescription;
}

// Only completed carries a result and only failed carries an error; every other kind leaves both
// empty.
RealtimeTranscriptionService::State RealtimeTranscriptionService::State::completed(ScribeResult result)
{
    State s(Kind::completed);
    s.m_result = std::move(result);
    return s;
}

RealtimeTranscriptionService::State RealtimeTranscriptionService::State::failed(Error error)
{
    State s(Kind::failed);
    s.m_error = std::move(error);
    return s;
}

// These names appear in invalidState details, such as "connect called in state: streaming".
QString RealtimeTranscriptionService::State::name() const
{
    switch (m_kind) {
    case Kind::completed: return QStringLiteral("completed");
    case Kind::failed: return QStringLiteral("failed");
    case Kind::idle: return QStringLiteral("idle");
    case Kind::connecting: return QStringLiteral("connecting");
    case Kind::streaming: return QStringLiteral("streaming");
    case Kind::committed: return QStringLiteral("committed");
    }
    return {};
}

RealtimeTranscriptionService::Impl::~Impl()
{
    // The teardown runs synchronously on the client's thread while the queue still exists, so the
    // sockets are destroyed on the thread that owns them before the queue is reset.
    queue->sync([this] { teardown(); });
    queue.reset(); // joins the thread before the fields go
}

// Every public call and every timer comes through here, so all work runs one step at a time on the
// queue, in posting order; the raw this is safe only because the destructor drains and joins the
// queue first.
void RealtimeTranscriptionService::Impl::post(std::function<void()> step)
{
    queue->async([this, work = std::move(step)] { this->step(work); });
}

TimerId RealtimeTranscriptionService::Impl::scheduleOnQueue(std::chrono::milliseconds delay,
                                                            std::function<void(Impl*)> work)
{
    // A timer that fires after the Impl is gone finds the weak pointer expired and does nothing;
    // this needs the Impl to be owned by a shared_ptr, as d is.
    std::weak_ptr<Impl> weak = weak_from_this();
    return Scheduler::shared().schedule(delay, [weak, work = std::move(work)] {
        // Runs on the scheduler's thread; a pending post dies with the queue.
        if (auto self = weak.lock()) {
            Impl* raw = self.get();
            // The timer's work is posted back to the queue so it runs in order with the other
            // steps, never on the scheduler's thread.
            raw->post([raw, work] { work(raw); });
        }
    });
}

void RealtimeTranscriptionService::Impl::setState(State next)
{
    // state is the client thread's own copy, read without a lock; sharedState is the copy other
    // threads read, and it is written under sharedMutex.
    state = std::move(next);
    QMutexLocker lock(&sharedMutex);
    sharedState = state;
}

State RealtimeTranscriptionService::Impl::stateSnapshot() const
{
    QMutexLocker lock(&sharedMutex);
    // A copy is returned under the lock, so a reader on any thread never sees a half-written
    // state.
    return sharedState;
}

QString RealtimeTranscriptionService::Impl::partialSnapshot() const
{
    QMutexLocker lock(&sharedMutex);
    return sharedPartial;
}

RealtimeTranscriptionService::TranscriptCallback RealtimeTranscriptionService::Impl::partialCallback() const
{
    QMutexLocker lock(&sharedMutex);
    // The callback is copied out under the lock and called after the lock is released, so a
    // callback may itself set a handler without blocking on sharedMutex.
    return onPartial;
}

RealtimeTranscriptionService::TranscriptCallback RealtimeTranscriptionService::Impl::committedCallback() const
{
    QMutexLocker lock(&sharedMutex);
    return onCommitted;
}

void RealtimeTranscriptionService::Impl::connectStep(const QString& proxyUrl, const QString& authToken,
                                                     const QString& deviceId, const QString& language,
                                                     const QMap<QString, QString>& context,
                                                     ConnectCompletion completion)
{
    // Connect is allowed only from idle; even this rejection reaches the completion through later,
    // never within the call.
    if (state.kind() != State::Kind::idle) {
        const Error error = RealtimeError::invalidState(QStringLiteral("connect called in state: ") + state.name());
        later([completion, error] { completion(error); });
        return;
    }
    // The state becomes connecting before the URL is checked, so a bad URL or header leaves the
    // client in failed, and another connect is refused until disconnect returns it to idle.
    setState(State::connecting());
    debugLog(QStringLiteral("[WS] connecting to proxy scribe"));

    const std::optional<QUrl> url = ScribeProtocol::streamUrl(proxyUrl);
    if (!url) {
        const Error error = RealtimeError::connectionFailed(QStringLiteral("Bad URL"));
        setState(State::failed(error));
        later([completion, error] { completion(error); });
        return;
    }

    // An empty token still produces the header "Bearer ".
    const QByteArray authorization = QByteArray("Bearer ") + authToken.toUtf8();
    QByteArray device = deviceId.toUtf8();
    if (device.isNull())
        device = QByteArray("");
    // A line break in either would add a header of its own to the handshake.
    if (!HttpHeaderValue::isSafeValue(authorization) || !HttpHeaderValue::isSafeValue(device)) {
        const Error error = RealtimeError::connectionFailed(QStringLiteral("Bad header value"));
        setState(State::failed(error));
        later([completion, error] { completion(error); });
        return;
    }

    QNetworkRequest request(*url);
    // Both headers go out even when empty (a null value would drop the header).
    request.setRawHeader("Authorization", authorization);
    request.setRawHeader("X-Device-ID", device);

    // Any earlier socket goes first, and the new generation makes every signal still pending from
    // an older socket fail its gen check.
    closeSocket();
    const quint64 gen = ++generation;
    // The client owns this raw socket through socket until closeSocket or teardown releases it.
    socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest);
    // The batch route's cap: a larger frame closes the stream (it then fails over).
    socket->setMaxAllowedIncomingMessageSize(TranscriptionService::kTranscribeReplyLimit);
    attach(socket, gen);
    // tlsFailure is cleared so that a TLS error from an earlier attempt cannot stand in for this
    // attempt's failure.
    connectWaiter = std::move(completion);
    awaitingFirstReply = true;
    tlsFailure.reset();
    pendingStartFrame = ScribeProtocol::startFrame(context, language);
    // One timer covers both the handshake and the first reply; it carries gen, so a timer left
    // over from an abandoned attempt does nothing.
    openingTimer = ScopedTimer(&Scheduler::shared(),
                               scheduleOnQueue(kOpeningTimeout, [gen](Impl* self) { self->onOpeningTimeout(gen); }));
    // The open is asynchronous: its outcome arrives through the signals wired in attach.
    socket->open(request);
}

void RealtimeTranscriptionService::Impl::attach(QWebSocket* ws, quint64 gen)
{
    // Each connection uses ws as its context, so it ends with the socket; closeSocket and teardown
    // also cut every connection before the socket goes.
    QObject::connect(ws, &QWebSocket::connected, ws, [this, gen] { step([&] { onConnected(gen); }); });
    QObject::connect(ws, &QWebSocket::textMessageReceived, ws,
                     [this, gen](const QString& text) { step([&] { onFrame(gen, text.toUtf8()); }); });
    QObject::connect(ws, &QWebSocket::binaryMessageReceived, ws,
                     [this, gen](const QByteArray& bytes) { step([&] { onFrame(gen, bytes); }); });
    // A TLS error is only recorded here; it is reported through the error or disconnected signal
    // that follows.
    QObject::connect(ws, &QWebSocket::sslErrors, ws, [this, gen](const QList<QSslError>& errors) {
        if (gen == generation)
            tlsFailure = SocketNetworkError::fromSslErrors(errors);
    });
    QObject::connect(ws, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), ws, [this, gen, ws](QAbstractSocket::SocketError error) {
        if (gen != generation)
            return;
        NetworkError mapped = SocketNetworkError::fromSocketError(error, ws->errorString());
        // The recorded TLS detail replaces the mapped error only for a failed handshake or a lost
        // connection, so a certificate problem followed by a dropped link reports the certificate.
        if (tlsFailure && (error == QAbstractSocket::SslHandshakeFailedError
                           || mapped.code == NetworkError::kNetworkConnectionLost))
            mapped = *tlsFailure;
        step([&] { onSocketFailure(gen, mapped); });
    });
    // A refused TCP connection arrives as a bare disconnect; the socket still knows why.
    QObject::connect(ws, &QWebSocket::disconnected, ws, [this, gen, ws] {
        // A bare disconnect counts as a lost connection unless the socket holds a more specific
        // error; a recorded TLS failure wins over both.
        NetworkError mapped = NetworkError::connectionLost();
        if (ws->error() != QAbstractSocket::UnknownSocketError)
            mapped = SocketNetworkError::fromSocketError(ws->error(), ws->errorString());
        step([&] { onSocketFailure(gen, tlsFailure.value_or(mapped)); });
    });
}

void RealtimeTranscriptionService::Impl::onConnected(quint64 gen)
{
    // Stale generations, a missing socket and an opening that is already settled are all ignored.
    if (gen != generation || !socket || !awaitingFirstReply)
        return;
    // Small frames go out at once: otherwise the commit after the last chunk
    // waits for that chunk's acknowledgement (up to the peer's delayed-ACK time).
    if (auto* tcp = socket->findChild<QAbstractSocket*>())
        tcp->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // Exchanging the frame out of pendingStartFrame means a repeated connected signal sends
    // nothing more.
    const QByteArray frame = std::exchange(pendingStartFrame, QByteArray());
    if (frame.isEmpty())
        return;
    const qint64 sent = socket->sendTextMessage(QString::fromUtf8(frame));
    // With awaitingFirstReply cleared and listening never set, onFrame and onSocketFailure ignore
    // this socket from now on; the state stays connecting.
    if (sent < frame.size()) {
        // Handed to the caller as is; the caller disconnects after a failed connect.
        awaitingFirstReply = false;
        openingTimer.cancel();
        if (ConnectCompletion waiter = std::exchange(connectWaiter, nullptr)) {
            const Error error = NetworkError::connectionLost();
            later([waiter, error] { waiter(error); });
        }
    }
}

void RealtimeTranscriptionService::Impl::onFrame(quint64 gen, const QByteArray& bytes)
{
    if (gen != generation)
        return;
    // The first frame settles the connect; later frames count only while listening, and anything
    // else, such as frames after the result, is dropped.
    if (awaitingFirstReply)
        handleFirstReply(ScribeProtocol::parseServerFrame(bytes));
    else if (listening)
        handleLoopFrame(ScribeProtocol::parseServerFrame(bytes));
}

void RealtimeTranscriptionService::Impl::onSocketFailure(quint64 gen, const NetworkError& error)
{
    if (gen != generation)
        return;
    // A failure during the opening fails the connect, and one while listening ends the stream;
    // after the result, it is ignored.
    if (awaitingFirstReply) {
        failConnect(error);
    } else if (listening) {
        listening = false;
        receiveFailure(error);
    }
}

void RealtimeTranscriptionService::Impl::onOpeningTimeout(quint64 gen)
{
    // The time-out counts only while the first reply is still awaited; a ready reply that came
    // first cancels it.
    if (gen != generation || !awaitingFirstReply)
        return;
    failConnect(NetworkError::timedOut());
}

void RealtimeTranscriptionService::Impl::sendAudioStep(const QByteArray& chunk)
{
    // Chunks are dropped silently outside streaming, including after the commit, so audio sent
    // after commitAndWaitForResult never reaches the proxy.
    if (state.kind() != State::Kind::streaming || chunk.isEmpty() || !socket)
        return;
    const QByteArray frame = ScribeProtocol::audioFrame(chunk);
    // A short send counts as a lost connection and fails the stream; later chunks are then dropped
    // because the state is no longer streaming.
    if (socket->sendTextMessage(QString::fromLatin1(frame)) < frame.size()) {
        const Error error = NetworkError::connectionLost();
        debugLog(QStringLiteral("[WS] send error: ") + errorDescription(error));
        handleStreamError(error);
    }
}


void RealtimeTranscriptionService::Impl::disconnectStep()
{
    cancelCommitTimeout();
    // A pending connect completes with cancelled; a pending result waiter gets
    // invalidState("disconnected") unless the session completed, in which case the waiter is
    // dropped without a call.
    if (ConnectCompletion waiter = std::exchange(connectWaiter, nullptr)) {
        // What the pending opening would have reported once its socket is cancelled.
        const Error error = NetworkError::cancelled();
        debugLog(QStringLiteral("[WS] connection failed: ") + errorDescription(error));
        later([waiter, error] { waiter(error); });
    }
    if (state.kind() != State::Kind::completed)
        resumeResult(RealtimeError::invalidState(QStringLiteral("disconnected")));
    else
        resultWaiter = nullptr;
    awaitingFirstReply = false;
    openingTimer.cancel();
    // The flags and the opening timer are cleared before the socket closes, so nothing left over
    // treats the session as live.
    const bool wasListening = std::exchange(listening, false);
    closeSocket();
    if (wasListening) {
        // The closed socket's pending read fails; it must find this session idle
        // and must never reach a later one.
        const quint64 gen = generation;
        // This step runs after disconnectStep returns, when the state is already idle, so
        // handleStreamError only logs it; the gen check also stops it once a newer connect has
        // begun.
        post([this, gen] {
            if (gen == generation)
                receiveFailure(NetworkError::cancelled());
        });
    }
    // Only onPartial was cleared, by the public disconnect; onCommitted survives into the next
    // session.
    setState(State::idle());
    debugLog(QStringLiteral("[WS] disconnected → idle"));
}

void RealtimeTranscriptionService::Impl::closeSocket()
{
    // Cutting every connection first means no handler runs for this socket again; a socket that is
    // not connected is aborted and freed at once.
    if (!socket)
        return;
    QWebSocket* ws = std::exchange(socket, nullptr);
    QObject::disconnect(ws, nullptr, nullptr, nullptr);
    if (ws->state() != QAbstractSocket::ConnectedState) {
        ws->abort();
        ws->deleteLater();
        return;
    }
    // Let the close frame out and wait a little for the proxy's reply.
    QPointer<QWebSocket> guard(ws);
    QObject::connect(ws, &QWebSocket::disconnected, ws, &QObject::deleteLater);
    ws->close(QWebSocketProtocol::CloseCodeNormal, QString());
    closing.push_back(guard);
    // When the proxy has not replied within kCloseGrace, this timer aborts the socket; the timer's
    // id is not kept, so it always fires.
    scheduleOnQueue(kCloseGrace, [guard](Impl* self) { self->dropClosingSocket(guard); });
}

void RealtimeTranscriptionService::Impl::dropClosingSocket(const QPointer<QWebSocket>& ws)
{
    // Entries whose sockets already deleted themselves are pruned first, then the given socket is
    // dropped if it still exists.
    std::erase_if(closing, [](const QPointer<QWebSocket>& p) { return p.isNull(); });
    if (ws) {
        std::erase(closing, ws);
        ws->abort();
        ws->deleteLater();
    }
}

void RealtimeTranscriptionService::Impl::teardown()
{
    // Unlike closeSocket, sockets are deleted at once rather than with deleteLater, because the
    // thread ends right after this step.
    step([this] {
        if (ConnectCompletion waiter = std::exchange(connectWaiter, nullptr))
            later([waiter] { waiter(NetworkError::cancelled()); });
        // Each waiter still hears an error, through later, rather than being dropped unheard.
        if (state.kind() != State::Kind::completed)
            resumeResult(RealtimeError::invalidState(QStringLiteral("self deallocated")));
        cancelCommitTimeout();
        openingTimer.cancel();
        // Both flags are cleared, so no handler or timer step still running treats the session as
        // live.
        awaitingFirstReply = listening = false;
        if (socket) {
            QObject::disconnect(socket, nullptr, nullptr, nullptr);
            socket->abort();
            delete std::exchange(socket, nullptr);
        }
        for (const QPointer<QWebSocket>& ws : closing) {
            if (ws) {
                QObject::disconnect(ws, nullptr, nullptr, nullptr);
                ws->abort();
                delete ws.data();
            }
        }
        closing.clear();
    });
}

// ---- public face: everything is queued onto the client's thread ----

RealtimeTranscriptionService::RealtimeTranscriptionService()
    : d(std::make_shared<Impl>())
{
}

// Releasing d runs the Impl's destructor, which tears down the sockets on the client's thread and
// joins it.
RealtimeTranscriptionService::~RealtimeTranscriptionService() = default;

RealtimeTranscriptionService::State RealtimeTranscriptionService::state() const
{
    // The state comes from the mirrored copy and lags any queued call: state() right after
    // connect() can still read idle.
    return d->stateSnapshot();
}

QString RealtimeTranscriptionService::lastPartialText() const
{
    return d->partialSnapshot();
}

void RealtimeTranscriptionService::setOnPartialTranscript(TranscriptCallback callback)
{
    // Set at once under the lock, not queued, so the handler applies even to frames that were
    // queued before this call.
    QMutexLocker lock(&d->sharedMutex);
    d->onPartial = std::move(callback);
}

bool RealtimeTranscriptionService::hasOnPartialTranscript() const
{
    QMutexLocker lock(&d->sharedMutex);
    return bool(d->onPartial);
}

void RealtimeTranscriptionService::setOnCommittedTranscript(TranscriptCallback callback)
{
    QMutexLocker lock(&d->sharedMutex);
    d->onCommitted = std::move(callback);
}

bool RealtimeTranscriptionService::hasOnCommittedTranscript() const
{
    QMutexLocker lock(&d->sharedMutex);
    return bool(d->onCommitted);
}

void RealtimeTranscriptionService::connect(const QString& proxyUrl, const QString& authToken, const QString& deviceId,
                                           const QString& language, const QMap<QString, QString>& context,
                                           ConnectCompletion completion)
{
    // A null completion becomes a no-op, so the steps can call it without checking.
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
    // Posting in call order is what keeps the audio chunks in order on the socket.
    impl->post([impl, chunk] { impl->sendAudioStep(chunk); });
}

void RealtimeTranscriptionService::commitAndWaitForResult(std::optional<double> timeoutSeconds,
                                                          ResultCompletion completion)
{
    // The time-out is checked on the client's thread, in commitStep, not here.
    if (!completion)
        completion = [](std::variant<ScribeResult, Error>) {};
    Impl* impl = d.get();
    impl->post([impl, timeoutSeconds, completion = std::move(completion)]() mutable {
        impl->commitStep(timeoutSeconds, std::move(completion));
    });
}

void RealtimeTranscriptionService::disconnect()
{
    {
        // Cleared at once, so a handler set right after this call survives it.
        QMutexLocker lock(&d->sharedMutex);
        // Cleared before the queued disconnect step runs, so partials still queued ahead of it
        // reach no callback.
        d->onPartial = nullptr;
    }
    Impl* impl = d.get();
    impl->post([impl] { impl->disconnectStep(); });
}
