#include "Core/RealtimeTranscriptionService.h"

#include "Core/ScribeProtocol.h"
#include "Helpers/DebugLog.h"
#include "platform/Dispatch.h"
#include "platform/Scheduler.h"
#include "platform/SocketNetworkError.h"

#include <QMutex>
#include <QNetworkRequest>
#include <QPointer>
#include <QTextBoundaryFinder>
#include <QWebSocket>

#include <cmath>
#include <vector>

namespace {
using Error = RealtimeTranscriptionService::Error;
using RealtimeError = RealtimeTranscriptionService::RealtimeError;
using State = RealtimeTranscriptionService::State;

// Characters as a reader counts them (grapheme clusters), for the log lines.
qsizetype characterCount(const QString& text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() > 0)
        ++count;
    return count;
}

// Shortest decimal form with at least one fractional digit: 8.0, 2.5.
QString secondsText(double seconds)
{
    QString text = QString::number(seconds, 'g', QLocale::FloatingPointShortest);
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')))
        text += QStringLiteral(".0");
    return text;
}
} // namespace

QString RealtimeTranscriptionService::RealtimeError::description() const
{
    switch (m_case) {
    case Case::InvalidState:
        return QStringLiteral("Invalid state: ") + m_detail;
    case Case::ConnectionFailed:
        return QStringLiteral("WebSocket connection failed: ") + m_detail;
    case Case::ServerError:
        return QStringLiteral("Scribe error: ") + m_detail;
    case Case::CommitTimeout:
        return QStringLiteral("Transcript commit timed out");
    case Case::SessionNotStarted:
        return QStringLiteral("Session did not start");
    }
    return {};
}

QString RealtimeTranscriptionService::describe(const Error& error)
{
    if (const auto* own = std::get_if<RealtimeError>(&error))
        return own->description();
    return std::get<NetworkError>(error).description;
}

RealtimeTranscriptionService::State RealtimeTranscriptionService::State::completed(ScribeResult result)
{
    State s(Kind::Completed);
    s.m_result = std::move(result);
    return s;
}

RealtimeTranscriptionService::State RealtimeTranscriptionService::State::failed(Error error)
{
    State s(Kind::Failed);
    s.m_error = std::move(error);
    return s;
}

QString RealtimeTranscriptionService::State::name() const
{
    switch (m_kind) {
    case Kind::Completed: return QStringLiteral("completed");
    case Kind::Failed: return QStringLiteral("failed");
    case Kind::Idle: return QStringLiteral("idle");
    case Kind::Connecting: return QStringLiteral("connecting");
    case Kind::Streaming: return QStringLiteral("streaming");
    case Kind::Committed: return QStringLiteral("committed");
    }
    return {};
}

// Everything below runs on `queue` unless said otherwise.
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

RealtimeTranscriptionService::Impl::~Impl()
{
    queue->sync([this] { teardown(); });
    queue.reset(); // joins the thread before the fields go
}

void RealtimeTranscriptionService::Impl::post(std::function<void()> step)
{
    queue->async([this, work = std::move(step)] { this->step(work); });
}

TimerId RealtimeTranscriptionService::Impl::scheduleOnQueue(std::chrono::milliseconds delay,
                                                            std::function<void(Impl*)> work)
{
    std::weak_ptr<Impl> weak = weak_from_this();
    return Scheduler::shared().schedule(delay, [weak, work = std::move(work)] {
        // Runs on the scheduler's thread; a pending post dies with the queue.
        if (auto self = weak.lock()) {
            Impl* raw = self.get();
            raw->post([raw, work] { work(raw); });
        }
    });
}

void RealtimeTranscriptionService::Impl::setState(State next)
{
    state = std::move(next);
    QMutexLocker lock(&sharedMutex);
    sharedState = state;
}

State RealtimeTranscriptionService::Impl::stateSnapshot() const
{
    QMutexLocker lock(&sharedMutex);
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
    if (state.kind() != State::Kind::Idle) {
        const Error error = RealtimeError::invalidState(QStringLiteral("connect called in state: ") + state.name());
        later([completion, error] { completion(error); });
        return;
    }
    setState(State::connecting());
    debugLog(QStringLiteral("[WS] connecting to proxy scribe"));

    const std::optional<QUrl> url = ScribeProtocol::streamUrl(proxyUrl);
    if (!url) {
        const Error error = RealtimeError::connectionFailed(QStringLiteral("Bad URL"));
        setState(State::failed(error));
        later([completion, error] { completion(error); });
        return;
    }

    QNetworkRequest request(*url);
    // Both headers go out even when empty (a null value would drop the header).
    request.setRawHeader("Authorization", QByteArray("Bearer ") + authToken.toUtf8());
    QByteArray device = deviceId.toUtf8();
    if (device.isNull())
        device = QByteArray("");
    request.setRawHeader("X-Device-ID", device);

    closeSocket();
    const quint64 gen = ++generation;
    socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest);
    attach(socket, gen);
    connectWaiter = std::move(completion);
    awaitingFirstReply = true;
    tlsFailure.reset();
    pendingStartFrame = ScribeProtocol::startFrame(context, language);
    openingTimer = ScopedTimer(&Scheduler::shared(),
                               scheduleOnQueue(kOpeningTimeout, [gen](Impl* self) { self->onOpeningTimeout(gen); }));
    socket->open(request);
}

void RealtimeTranscriptionService::Impl::attach(QWebSocket* ws, quint64 gen)
{
    QObject::connect(ws, &QWebSocket::connected, ws, [this, gen] { step([&] { onConnected(gen); }); });
    QObject::connect(ws, &QWebSocket::textMessageReceived, ws,
                     [this, gen](const QString& text) { step([&] { onFrame(gen, text.toUtf8()); }); });
    QObject::connect(ws, &QWebSocket::binaryMessageReceived, ws,
                     [this, gen](const QByteArray& bytes) { step([&] { onFrame(gen, bytes); }); });
    QObject::connect(ws, &QWebSocket::sslErrors, ws, [this, gen](const QList<QSslError>& errors) {
        if (gen == generation)
            tlsFailure = SocketNetworkError::fromSslErrors(errors);
    });
    QObject::connect(ws, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), ws, [this, gen, ws](QAbstractSocket::SocketError error) {
        if (gen != generation)
            return;
        NetworkError mapped = SocketNetworkError::fromSocketError(error, ws->errorString());
        if (tlsFailure && (error == QAbstractSocket::SslHandshakeFailedError
                           || mapped.code == NetworkError::kNetworkConnectionLost))
            mapped = *tlsFailure;
        step([&] { onSocketFailure(gen, mapped); });
    });
    // A refused TCP connection arrives as a bare disconnect; the socket still knows why.
    QObject::connect(ws, &QWebSocket::disconnected, ws, [this, gen, ws] {
        NetworkError mapped = NetworkError::connectionLost();
        if (ws->error() != QAbstractSocket::UnknownSocketError)
            mapped = SocketNetworkError::fromSocketError(ws->error(), ws->errorString());
        step([&] { onSocketFailure(gen, tlsFailure.value_or(mapped)); });
    });
}

void RealtimeTranscriptionService::Impl::onConnected(quint64 gen)
{
    if (gen != generation || !socket || !awaitingFirstReply)
        return;
    const QByteArray frame = std::exchange(pendingStartFrame, QByteArray());
    if (frame.isEmpty())
        return;
    const qint64 sent = socket->sendTextMessage(QString::fromUtf8(frame));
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
    if (awaitingFirstReply)
        handleFirstReply(ScribeProtocol::parseServerFrame(bytes));
    else if (listening)
        handleLoopFrame(ScribeProtocol::parseServerFrame(bytes));
}

void RealtimeTranscriptionService::Impl::onSocketFailure(quint64 gen, const NetworkError& error)
{
    if (gen != generation)
        return;
    if (awaitingFirstReply) {
        failConnect(error);
    } else if (listening) {
        listening = false;
        receiveFailure(error);
    }
}

void RealtimeTranscriptionService::Impl::onOpeningTimeout(quint64 gen)
{
    if (gen != generation || !awaitingFirstReply)
        return;
    failConnect(NetworkError::timedOut());
}

void RealtimeTranscriptionService::Impl::handleFirstReply(const ScribeProtocol::ServerFrame& frame)
{
    using Type = ScribeProtocol::ServerFrame::Type;
    awaitingFirstReply = false;
    openingTimer.cancel();
    if (frame.type == Type::Ready) {
        setState(State::streaming());
        partialCount = 0;
        lastPartialText.clear();
        committedTranscript.clear();
        {
            QMutexLocker lock(&sharedMutex);
            sharedPartial.clear();
        }
        streamingStartMs = Scheduler::shared().monotonicMs();
        debugLog(QStringLiteral("[WS] connecting → streaming (ready)"));
        listening = true;
        if (ConnectCompletion waiter = std::exchange(connectWaiter, nullptr))
            later([waiter] { waiter(std::nullopt); });
        return;
    }
    if (frame.type == Type::Error) {
        const Error error = RealtimeError::serverError(frame.message);
        setState(State::failed(error));
        debugLog(QStringLiteral("[WS] server error during handshake: ") + frame.message);
        failConnect(error);
        return;
    }
    const Error error = RealtimeError::sessionNotStarted();
    setState(State::failed(error));
    failConnect(error);
}

void RealtimeTranscriptionService::Impl::failConnect(const Error& error)
{
    awaitingFirstReply = false;
    openingTimer.cancel();
    debugLog(QStringLiteral("[WS] connection failed: ") + describe(error));
    closeSocket();
    setState(State::idle());
    if (ConnectCompletion waiter = std::exchange(connectWaiter, nullptr))
        later([waiter, error] { waiter(error); });
}

void RealtimeTranscriptionService::Impl::handleLoopFrame(const ScribeProtocol::ServerFrame& frame)
{
    using Type = ScribeProtocol::ServerFrame::Type;
    switch (frame.type) {
    case Type::Partial: {
        ++partialCount;
        lastPartialText = frame.text;
        {
            QMutexLocker lock(&sharedMutex);
            sharedPartial = frame.text;
        }
        const double seconds =
            streamingStartMs ? double(Scheduler::shared().monotonicMs() - *streamingStartMs) / 1000.0 : 0.0;
        debugLog(QStringLiteral("[WS] partial #%1 (%2s): [%3 chars]")
                  .arg(partialCount)
                  .arg(QString::asprintf("%.1f", seconds))
                  .arg(characterCount(frame.text)));
        if (TranscriptCallback callback = partialCallback())
            callback(frame.text);
        break;
    }
    case Type::Transcript: {
        committedTranscript = frame.text;
        debugLog(QStringLiteral("[WS] transcript: [%1 chars]").arg(characterCount(frame.text)));
        if (TranscriptCallback callback = committedCallback())
            callback(frame.text);
        break;
    }
    case Type::Result: {
        ScribeResult result;
        result.text = frame.text;
        if (!committedTranscript.isEmpty())
            result.rawTranscript = committedTranscript;
        result.format = frame.format;
        result.provider = frame.provider;
        result.fallback = frame.fallback;
        debugLog(QStringLiteral("[WS] result (provider=%1, fallback=%2): [%3 chars]")
                  .arg(result.provider.value_or(QStringLiteral("?")),
                       result.fallback ? QStringLiteral("true") : QStringLiteral("false"))
                  .arg(characterCount(result.text)));
        cancelCommitTimeout();
        setState(State::completed(result));
        listening = false;
        resumeResult(result);
        break;
    }
    case Type::Error: {
        debugLog(QStringLiteral("[WS] error event: ") + frame.message);
        cancelCommitTimeout();
        const Error error = RealtimeError::serverError(frame.message);
        setState(State::failed(error));
        listening = false;
        resumeResult(error);
        break;
    }
    case Type::Ready:
    case Type::Other:
        break;
    }
}

void RealtimeTranscriptionService::Impl::receiveFailure(const Error& error)
{
    debugLog(QStringLiteral("[WS] receive error: ") + describe(error));
    handleStreamError(error);
}

void RealtimeTranscriptionService::Impl::handleStreamError(const Error& error)
{
    if (state.kind() == State::Kind::Idle) {
        debugLog(QStringLiteral("[WS] ignoring post-disconnect error: ") + describe(error));
        return;
    }
    if (state.kind() != State::Kind::Failed)
        setState(State::failed(error));
    cancelCommitTimeout();
    resumeResult(error);
}

void RealtimeTranscriptionService::Impl::cancelCommitTimeout()
{
    commitTimeoutActive = false;
    commitTimer.cancel();
}

void RealtimeTranscriptionService::Impl::resumeResult(std::variant<ScribeResult, Error> outcome)
{
    if (ResultCompletion waiter = std::exchange(resultWaiter, nullptr))
        later([waiter, outcome = std::move(outcome)] { waiter(outcome); });
}

void RealtimeTranscriptionService::Impl::sendAudioStep(const QByteArray& chunk)
{
    if (state.kind() != State::Kind::Streaming || chunk.isEmpty() || !socket)
        return;
    const QByteArray frame = ScribeProtocol::audioFrame(chunk);
    if (socket->sendTextMessage(QString::fromLatin1(frame)) < frame.size()) {
        const Error error = NetworkError::connectionLost();
        debugLog(QStringLiteral("[WS] send error: ") + describe(error));
        handleStreamError(error);
    }
}

void RealtimeTranscriptionService::Impl::commitStep(std::optional<double> timeoutSeconds, ResultCompletion completion)
{
    if (timeoutSeconds && (!std::isfinite(*timeoutSeconds) || *timeoutSeconds < 0)) {
        const Error error = RealtimeError::invalidState(QStringLiteral("commit timeout out of range: ")
                                                        + QString::number(*timeoutSeconds));
        later([completion, error] { completion(error); });
        return;
    }
    if (state.kind() != State::Kind::Streaming) {
        const Error error =
            RealtimeError::invalidState(QStringLiteral("commitAndWait called in state: ") + state.name());
        later([completion, error] { completion(error); });
        return;
    }
    const QByteArray frame = ScribeProtocol::commitFrame();
    const bool sent = socket && socket->sendTextMessage(QString::fromUtf8(frame)) >= frame.size();

    // The time-out is armed before "committed" is visible: whoever sees that
    // state (another thread, a clock) must find the commit's time-out counting.
    const double seconds = timeoutSeconds.value_or(kDefaultCommitTimeoutSeconds);
    const quint64 token = ++commitTimeoutToken;
    commitTimeoutActive = true;
    const auto delay = std::chrono::milliseconds(std::llround(seconds * 1000.0));
    commitTimer = ScopedTimer(&Scheduler::shared(), scheduleOnQueue(delay, [token, seconds](Impl* self) {
                                  self->onCommitTimeout(token, seconds);
                              }));
    resultWaiter = std::move(completion);
    setState(State::committed());
    debugLog(QStringLiteral("[WS] streaming → committed"));

    // A failed send reports after the waiter is in place, as an asynchronous report would.
    if (!sent) {
        const Error error = NetworkError::connectionLost();
        debugLog(QStringLiteral("[WS] commit send error: ") + describe(error));
        handleStreamError(error);
    }
}

void RealtimeTranscriptionService::Impl::onCommitTimeout(quint64 token, double seconds)
{
    if (token != commitTimeoutToken || !commitTimeoutActive)
        return; // cancelled or replaced
    commitTimeoutActive = false;
    if (state.kind() != State::Kind::Committed)
        return;
    debugLog(QStringLiteral("[WS] commit timeout after ") + secondsText(seconds) + QStringLiteral("s"));
    const Error error = RealtimeError::commitTimeout();
    setState(State::failed(error));
    resumeResult(error);
}

void RealtimeTranscriptionService::Impl::disconnectStep()
{
    cancelCommitTimeout();
    if (ConnectCompletion waiter = std::exchange(connectWaiter, nullptr)) {
        // What the pending opening would have reported once its socket is cancelled.
        const Error error = NetworkError::cancelled();
        debugLog(QStringLiteral("[WS] connection failed: ") + describe(error));
        later([waiter, error] { waiter(error); });
    }
    if (state.kind() != State::Kind::Completed)
        resumeResult(RealtimeError::invalidState(QStringLiteral("disconnected")));
    else
        resultWaiter = nullptr;
    awaitingFirstReply = false;
    openingTimer.cancel();
    const bool wasListening = std::exchange(listening, false);
    closeSocket();
    if (wasListening) {
        // The closed socket's pending read fails; it must find this session idle
        // and must never reach a later one.
        const quint64 gen = generation;
        post([this, gen] {
            if (gen == generation)
                receiveFailure(NetworkError::cancelled());
        });
    }
    setState(State::idle());
    debugLog(QStringLiteral("[WS] disconnected → idle"));
}

void RealtimeTranscriptionService::Impl::closeSocket()
{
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
    scheduleOnQueue(kCloseGrace, [guard](Impl* self) { self->dropClosingSocket(guard); });
}

void RealtimeTranscriptionService::Impl::dropClosingSocket(const QPointer<QWebSocket>& ws)
{
    std::erase_if(closing, [](const QPointer<QWebSocket>& p) { return p.isNull(); });
    if (ws) {
        std::erase(closing, ws);
        ws->abort();
        ws->deleteLater();
    }
}

void RealtimeTranscriptionService::Impl::teardown()
{
    step([this] {
        if (ConnectCompletion waiter = std::exchange(connectWaiter, nullptr))
            later([waiter] { waiter(NetworkError::cancelled()); });
        if (state.kind() != State::Kind::Completed)
            resumeResult(RealtimeError::invalidState(QStringLiteral("self deallocated")));
        cancelCommitTimeout();
        openingTimer.cancel();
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

RealtimeTranscriptionService::~RealtimeTranscriptionService() = default;

RealtimeTranscriptionService::State RealtimeTranscriptionService::state() const
{
    return d->stateSnapshot();
}

QString RealtimeTranscriptionService::lastPartialText() const
{
    return d->partialSnapshot();
}

void RealtimeTranscriptionService::setOnPartialTranscript(TranscriptCallback callback)
{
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
    {
        // Cleared at once, so a handler set right after this call survives it.
        QMutexLocker lock(&d->sharedMutex);
        d->onPartial = nullptr;
    }
    Impl* impl = d.get();
    impl->post([impl] { impl->disconnectStep(); });
}
