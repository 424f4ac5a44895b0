// The proxy's frames as they arrive on the client's thread: the first reply,
// partials, transcripts, the result and errors; and the commit with its time-out.

#include "Core/Stream/RealtimeTranscriptionServiceImpl.h"

#include "Helpers/Base/DebugLog.h"

namespace {
using Error = RealtimeTranscriptionService::Error;
using RealtimeError = RealtimeTranscriptionService::RealtimeError;
using State = RealtimeTranscriptionService::State;
} // namespace

// Handles exactly one frame, the first after opening. Whatever it holds, the opening phase ends
// here and its timer stops.
void RealtimeTranscriptionService::Impl::handleFirstReply(const StreamProtocol::ServerFrame& frame)
{
    using Type = StreamProtocol::ServerFrame::Type;
    awaitingFirstReply = false;
    openingTimer.cancel();
    // On ready, the transcript restarts and the last partial is cleared before the connect
    // completion reports success. A frame that follows therefore finds streaming state and
    // listening set.
    if (frame.type == Type::ready) {
        setState(State::streaming());
        transcript.begin();
        shared.setPartial(QString());
        debugLog(QStringLiteral("[WS] connecting → streaming (ready)"));
        listening = true;
        if (ConnectCompletion waiter = std::exchange(connectWaiter, nullptr))
            later([waiter] { waiter(std::nullopt); });
        return;
    }
    // failed is published and then failConnect replaces it with idle, so an observer on another
    // thread may briefly see failed.
    if (frame.type == Type::error) {
        const Error error = RealtimeError::serverError(frame.message);
        setState(State::failed(error));
        debugLog(QStringLiteral("[WS] server error during handshake: ") + frame.message);
        failConnect(error);
        return;
    }
    // Any other first frame (partial, transcript, result or other) means the proxy never confirmed
    // the session.
    const Error error = RealtimeError::sessionNotStarted();
    setState(State::failed(error));
    failConnect(error);
}

void RealtimeTranscriptionService::Impl::failConnect(const Error& error)
{
    awaitingFirstReply = false;
    openingTimer.cancel();
    debugLog(QStringLiteral("[WS] connection failed: ") + errorDescription(error));
    socket.close();
    // Ending in idle lets a new connect start at once without a disconnect.
    setState(State::idle());
    if (ConnectCompletion waiter = std::exchange(connectWaiter, nullptr))
        later([waiter, error] { waiter(error); });
}

void RealtimeTranscriptionService::Impl::handleLoopFrame(const StreamProtocol::ServerFrame& frame)
{
    using Type = StreamProtocol::ServerFrame::Type;
    switch (frame.type) {
    case Type::partial: {
        // The partial is stored for lastPartialText before the callback runs, so a callback that
        // reads it sees the new text.
        shared.setPartial(frame.text);
        transcript.partial(frame.text);
        if (TranscriptCallback callback = shared.onPartial())
            callback(frame.text);
        break;
    }
    case Type::transcript: {
        transcript.committed(frame.text);
        if (TranscriptCallback callback = shared.onCommitted())
            callback(frame.text);
        break;
    }
    // The time-out is cancelled before the state becomes completed. Clearing listening drops any
    // later frames, and resumeResult hands the result to a waiting commit if one exists.
    case Type::result: {
        const ScribeResult result = transcript.result(frame);
        resultWait.cancelTimeout();
        setState(State::completed(result));
        listening = false;
        resumeResult(result);
        break;
    }
    case Type::error: {
        debugLog(QStringLiteral("[WS] error event: ") + frame.message);
        resultWait.cancelTimeout();
        const Error error = RealtimeError::serverError(frame.message);
        setState(State::failed(error));
        listening = false;
        resumeResult(error);
        break;
    }
    // ready and other frames during the loop are ignored.
    case Type::ready:
    case Type::other:
        break;
    }
}

void RealtimeTranscriptionService::Impl::receiveFailure(const Error& error)
{
    debugLog(QStringLiteral("[WS] receive error: ") + errorDescription(error));
    handleStreamError(error);
}

void RealtimeTranscriptionService::Impl::handleStreamError(const Error& error)
{
    // Idle means disconnect already ran. The cancelled read posted by disconnectStep lands here
    // and is ignored.
    if (state.kind() == State::Kind::idle) {
        debugLog(QStringLiteral("[WS] ignoring post-disconnect error: ") + errorDescription(error));
        return;
    }
    // If the state is already failed, the first error is kept as the state, but the waiter still
    // gets this one.
    if (state.kind() != State::Kind::failed)
        setState(State::failed(error));
    resultWait.cancelTimeout();
    resumeResult(error);
}

void RealtimeTranscriptionService::Impl::resumeResult(std::variant<ScribeResult, Error> outcome)
{
    // resume returns an empty function when no commit is waiting. Otherwise the resumption is
    // deferred until the current step ends.
    if (std::function<void()> resume = resultWait.resume(std::move(outcome)))
        later(std::move(resume));
}

void RealtimeTranscriptionService::Impl::commitStep(std::optional<double> timeoutSeconds, ResultCompletion completion)
{
    // The requested time-out is checked before the state, so a rejected time-out is reported
    // whatever the state.
    if (const std::optional<RealtimeError> refused = StreamResultWait::refusal(timeoutSeconds)) {
        const Error error = *refused;
        later([completion, error] { completion(error); });
        return;
    }
    // Only streaming may commit. A second commit finds the state committed and is refused.
    if (state.kind() != State::Kind::streaming) {
        const Error error =
            RealtimeError::invalidState(QStringLiteral("commitAndWait called in state: ") + state.name());
        later([completion, error] { completion(error); });
        return;
    }
    const bool sent = socket.send(StreamProtocol::commitFrame());

    // The time-out is armed before "committed" is visible: whoever sees that
    // state (another thread, a clock) must find the commit's time-out counting.
    resultWait.start(timeoutSeconds.value_or(kDefaultCommitTimeoutSeconds), std::move(completion),
                     [this](double seconds) { onCommitTimeout(seconds); });
    setState(State::committed());
    debugLog(QStringLiteral("[WS] streaming → committed"));

    // A failed send reports after the waiter is in place, as an asynchronous report would.
    if (!sent) {
        const Error error = NetworkError::connectionLost();
        debugLog(QStringLiteral("[WS] commit send error: ") + errorDescription(error));
        handleStreamError(error);
    }
}

void RealtimeTranscriptionService::Impl::onCommitTimeout(double seconds)
{
    // The time-out counts only while still committed. A result, an error frame or a disconnect has
    // already moved the state on, making the firing a no-op.
    if (state.kind() != State::Kind::committed)
        return;
    debugLog(QStringLiteral("[WS] commit timeout after ") + StreamResultWait::secondsText(seconds)
             + QStringLiteral("s"));
    const Error error = RealtimeError::commitTimeout();
    setState(State::failed(error));
    resumeResult(error);
}
