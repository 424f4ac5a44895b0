/*
 * A tagged state: the kind always, a result or a failure only where the factories that take one
 * set it.
 */
#pragma once
// Where the streaming client stands, with the result or failure it ended on.

#include "Core/Stream/ScribeResult.h"
#include "Core/Stream/StreamError.h"

#include <QString>

#include <optional>

class RealtimeStreamState {
public:
    enum class Kind { completed, failed, idle, connecting, streaming, committed };

    // A default-built state is idle with no result or error.
    RealtimeStreamState() = default;
    static RealtimeStreamState idle() { return RealtimeStreamState(Kind::idle); }
    static RealtimeStreamState connecting() { return RealtimeStreamState(Kind::connecting); }
    static RealtimeStreamState streaming() { return RealtimeStreamState(Kind::streaming); }
    static RealtimeStreamState committed() { return RealtimeStreamState(Kind::committed); }
    // Of the six factories, only this and failed() take a payload; the kind-only ones leave both
    // optionals empty.
    static RealtimeStreamState completed(ScribeResult result);
    static RealtimeStreamState failed(StreamFailure error);

    Kind kind() const { return m_kind; }
    const std::optional<ScribeResult>& result() const { return m_result; }
    const std::optional<StreamFailure>& error() const { return m_error; }
    // The bare case name: "completed", "failed", "idle", ...
    QString name() const;

private:
    // Private, so kind-only states come only from the static factories.
    explicit RealtimeStreamState(Kind kind) : m_kind(kind) {}
    Kind m_kind = Kind::idle;
    std::optional<ScribeResult> m_result;
    std::optional<StreamFailure> m_error;
};
