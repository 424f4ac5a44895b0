#pragma once
// What the proxy has transcribed in one streaming session, on the client's
// thread: the partials (counted and timed for the log), the newest committed
// transcript, and the final result built from both.

#include "Core/Stream/StreamProtocol.h"
#include "Core/Stream/ScribeResult.h"

#include <QString>

#include <cstdint>
#include <optional>

class Scheduler;

class StreamTranscript {
public:
    explicit StreamTranscript(Scheduler& clock) : m_clock(clock) {}

    // The proxy is ready: counts and texts start over.
    void begin();
    void partial(const QString& text);
    // Replaces the earlier committed transcript.
    void committed(const QString& text);
    // The result frame's text, format, provider and fallback, with the newest
    // committed transcript as the raw one when it is not empty.
    ScribeResult result(const StreamProtocol::ServerFrame& frame) const;

private:
    Scheduler& m_clock;
    qint64 m_partialCount = 0;
    std::optional<std::int64_t> m_startMs;
    QString m_committed;
};
