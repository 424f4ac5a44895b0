// The proxy's frames as they arrive on the client's thread: the first reply,
// partials, transcripts, the result and errors; and the commit with its time-out.

#include "Core/RealtimeTranscriptionServiceImpl.h"

#include "Core/TranscriptionRules.h"
#include "Helpers/DebugLog.h"

#include <cmath>

namespace {
using Error = RealtimeTranscriptionService::Error;
using RealtimeError = RealtimeTranscriptionService::RealtimeError;
using State = RealtimeTranscriptionService::State;

// Shortest decimal form with at least one fractional digit: 8.0, 2.5.
QString secondsText(double seconds)
{
    // With the shortest form, 8.0 prints "8" and becomes "8.0"; 2.5 stays "2.5"; an exponent form
    // such as "1e+20" is left as it is.
    QString text = QString::number(seconds, 'g', QLocale::FloatingPointShortest);
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')))
        text += QStringLiteral(".0");
    return text;
}
} // namespace

void RealtimeTranscriptionService::Impl::handleFirstReply(const ScribeProtocol::ServerFrame& frame)
{
    using Type = ScribeProtocol::ServerFrame::Type;
    // Every first reply settles the opening: ready starts streaming, an error frame fails with its
    // message, and any other frame fails with sessionNotStarted.
    awaitingFirstReply = false;
    openingTimer.cancel();
    if (frame.type == Type::ready) {
        setState(State::streaming());
        // The per-session counters and texts are reset here, so nothing from an earlier session
        // leaks into this one.
        partialCount = 0;
        lastPartialText.clear();
        committedTranscript.clear();
        {
            QMutexLocker lock(&sharedMutex);
            sharedPartial.clear();
        }
        // Partials are timed from this moment in the log.
        streamingStartMs = Scheduler::shared().monotonicMs();
        debugLog(QStringLiteral("[WS] connecting → streaming (ready)"));
        listening = true;
        if (ConnectCompletion waiter = std::exchange(connectWaiter, nullptr))
            later([waiter] { waiter(std::nullopt); });
        return;
    }
    if (frame.type == Type::error) {
        const Error error = RealtimeError::serverError(frame.message);
        setState(State::failed(error));
        debugLog(QStringLiteral("[WS] server error during handshake: ") + frame.message);
        // failConnect sets idle right after failed, so a failed opening ends in idle and can be
        // retried at once; failed is visible only briefly.
        failConnect(error);
        return;
    }
    const Error error = RealtimeError::sessionNotStarted();
    setState(State::failed(error));
    failConnect(error);
}

void RealtimeTranscriptionService::Impl::failConnect(const Error& error)
{
    // Shared by the time-out, socket failures and bad first replies; whichever comes first takes
    // connectWaiter, so the waiter runs once.
    awaitingFirstReply = false;
    openingTimer.cancel();
    debugLog(QStringLiteral("[WS] connection failed: ") + errorDescription(error));
    closeSocket();
    setState(State::idle());
    if (ConnectCompletion waiter = std::exchange(connectWaiter, nullptr))
        later([waiter, error] { waiter(error); });
}

void RealtimeTranscriptionService::Impl::handleLoopFrame(const ScribeProtocol::ServerFrame& frame)
{
    using Type = ScribeProtocol::ServerFrame::Type;
    switch (frame.type) {
    case Type::partial: {
        ++partialCount;
        lastPartialText = frame.text;
        {
            QMutexLocker lock(&sharedMutex);
            sharedPartial = frame.text;
        }
        // Seconds since ready: 2500 ms gives "2.5s" in the log; no start time gives 0.
        const double seconds =
            streamingStartMs ? double(Scheduler::shared().monotonicMs() - *streamingStartMs) / 1000.0 : 0.0;
        debugLog(QStringLiteral("[WS] partial #%1 (%2s): [%3 chars]")
                  .arg(partialCount)
                  .arg(QString::asprintf("%.1f", seconds))
                  .arg(TranscriptionRules::characterCount(frame.text)));
        // The callback is called outside the lock, from a copy taken under it.
        if (TranscriptCallback callback = partialCallback())
            callback(frame.text);
        break;
    }
    case Type::transcript: {
        // Only the latest transcript is kept; the result carries it as rawTranscript when it is
        // not empty.
        committedTranscript = frame.text;
        debugLog(QStringLiteral("[WS] transcript: [%1 chars]").arg(TranscriptionRules::characterCount(frame.text)));
        if (TranscriptCallback callback = committedCallback())
            callback(frame.text);
        break;
    }
    case Type::result: {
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
                  .arg(TranscriptionRules::characterCount(result.text)));
        // The time-out is cancelled before the state becomes completed, and listening ends so
        // later frames and socket failures are ignored.
        cancelCommitTimeout();
        setState(State::completed(result));
        listening = false;
        resumeResult(result);
        break;
    }
    // An error frame before the commit finds no waiter, so resumeResult does nothing; a later
    // commit then finds the state failed and is refused.
    case Type::error: {
        debugLog(QStringLiteral("[WS] error event: ") + frame.message);
        cancelCommitTimeout();
        const Error error = RealtimeError::serverError(frame.message);
        setState(State::failed(error));
        listening = false;
        resumeResult(error);
        break;
    }
    case Type::ready:
    case Type::other:
        break;
    }
}

void RealtimeTranscriptionService::Impl::receiveFailure(const Error& error)
{
    // Both read failures and send failures end in handleStreamError.
    debugLog(QStringLiteral("[WS] receive error: ") + errorDescription(error));
    handleStreamError(error);
}

void RealtimeTranscriptionService::Impl::handleStreamError(const Error& error)
{
    // Idle means disconnectStep already ran, so the error is only logged.
    if (state.kind() == State::Kind::idle) {
        debugLog(QStringLiteral("[WS] ignoring post-disconnect error: ") + errorDescription(error));
        return;
    }
    // An earlier failure keeps its error in the state, but the waiter hears the current error.
    if (state.kind() != State::Kind::failed)
        setState(State::failed(error));
    cancelCommitTimeout();
    resumeResult(error);
}

void RealtimeTranscriptionService::Impl::cancelCommitTimeout()
{
    // The flag also stops a time-out that has already fired and is waiting on the queue.
    commitTimeoutActive = false;
    commitTimer.cancel();
}

void RealtimeTranscriptionService::Impl::resumeResult(std::variant<ScribeResult, Error> outcome)
{
    // Exchanging the waiter out of resultWaiter means it is called at most once, through later.
    if (ResultCompletion waiter = std::exchange(resultWaiter, nullptr))
        later([waiter, outcome = std::move(outcome)] { waiter(outcome); });
}

void RealtimeTranscriptionService::Impl::commitStep(std::optional<double> timeoutSeconds, ResultCompletion completion)
{
    // NaN, infinities and negative values are refused without a state change, so the session stays
    // streaming; zero is accepted and times out at once.
    if (timeoutSeconds && (!std::isfinite(*timeoutSeconds) || *timeoutSeconds < 0)) {
        const Error error = RealtimeError::invalidState(QStringLiteral("commit timeout out of range: ")
                                                        + QString::number(*timeoutSeconds));
        later([completion, error] { completion(error); });
        return;
    }
    // Only a streaming session can commit: a second commit finds committed and is refused.
    if (state.kind() != State::Kind::streaming) {
        const Error error =
            RealtimeError::invalidState(QStringLiteral("commitAndWait called in state: ") + state.name());
        later([completion, error] { completion(error); });
        return;
    }
    const QByteArray frame = ScribeProtocol::commitFrame();
    // A missing socket counts as a failed send.
    const bool sent = socket && socket->sendTextMessage(QString::fromUtf8(frame)) >= frame.size();

    // The time-out is armed before "committed" is visible: whoever sees that
    // state (another thread, a clock) must find the commit's time-out counting.
    const double seconds = timeoutSeconds.value_or(kDefaultCommitTimeoutSeconds);
    // Each commit takes a new token, so the time-out of an earlier commit fails its token check.
    const quint64 token = ++commitTimeoutToken;
    commitTimeoutActive = true;
    // For example, 2.5 s becomes 2500 ms, and 0.0004 s rounds to 0.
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
        debugLog(QStringLiteral("[WS] commit send error: ") + errorDescription(error));
        handleStreamError(error);
    }
}

void RealtimeTranscriptionService::Impl::onCommitTimeout(quint64 token, double seconds)
{
    // The token check stops a time-out that was replaced, and the flag stops one that was
    // cancelled.
    if (token != commitTimeoutToken || !commitTimeoutActive)
        return; // cancelled or replaced
    commitTimeoutActive = false;
    // A result or failure that came first has already left committed, so the time-out changes
    // nothing.
    if (state.kind() != State::Kind::committed)
        return;
    debugLog(QStringLiteral("[WS] commit timeout after ") + secondsText(seconds) + QStringLiteral("s"));
    const Error error = RealtimeError::commitTimeout();
    setState(State::failed(error));
    resumeResult(error);
}
