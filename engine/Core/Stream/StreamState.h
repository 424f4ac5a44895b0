/*
 * A value type that holds the streaming client's position: a Kind plus an optional result or
 * failure. Because the Kind constructor is private, states are made only through the static
 * factories or the default constructor, and the default gives idle with no payload. completed and
 * failed each fill their own payload, and the other four leave both empty.
 */
#pragma once
// Where the streaming client stands, with the result or failure it ended on.

#include "Core/Stream/ScribeResult.h"
#include "Core/Stream/StreamError.h"

#include <QString>

#include <optional>

class StreamState {
public:
    enum class Kind { completed, failed, idle, connecting, streaming, committed };

    StreamState() = default;
    static StreamState idle() { return StreamState(Kind::idle); }
    static StreamState connecting() { return StreamState(Kind::connecting); }
    static StreamState streaming() { return StreamState(Kind::streaming); }
    static StreamState committed() { return StreamState(Kind::committed); }
    static StreamState completed(ScribeResult result);
    static StreamState failed(StreamFailure error);

    Kind kind() const { return m_kind; }
    // Set only for a state made by completed(); empty for every other kind.
    const std::optional<ScribeResult>& result() const { return m_result; }
    const std::optional<StreamFailure>& error() const { return m_error; }
    // The bare case name: "completed", "failed", "idle", ...
    QString name() const;

private:
    explicit StreamState(Kind kind) : m_kind(kind) {}
    Kind m_kind = Kind::idle;
    std::optional<ScribeResult> m_result;
    std::optional<StreamFailure> m_error;
};
