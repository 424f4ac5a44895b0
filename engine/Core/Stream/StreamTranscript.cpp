/*
 * Tracks one streaming session's transcript on the client's thread. begin resets the count and the
 * kept text and marks the start time. partial and committed log each frame's length, and committed
 * keeps the newest text. result joins the final frame with that kept text.
 */
#include "Core/Stream/StreamTranscript.h"

#include "Core/Common/TranscriptionRules.h"
#include "Helpers/Base/DebugLog.h"
#include "platform/Scheduler.h"

void StreamTranscript::begin()
{
    m_partialCount = 0;
    m_committed.clear();
    m_startMs = m_clock.monotonicMs();
}

void StreamTranscript::partial(const QString& text)
{
    ++m_partialCount;
    // Seconds since begin, or 0.0 if begin never ran. Example: a start at 1000 ms and now at 3400
    // ms give 2.4.
    const double seconds = m_startMs ? double(m_clock.monotonicMs() - *m_startMs) / 1000.0 : 0.0;
    // Only the character count is logged, never the words.
    debugLog(QStringLiteral("[WS] partial #%1 (%2s): [%3 chars]")
              .arg(m_partialCount)
              .arg(QString::asprintf("%.1f", seconds))
              .arg(TranscriptionRules::characterCount(text)));
}

void StreamTranscript::committed(const QString& text)
{
    m_committed = text;
    debugLog(QStringLiteral("[WS] transcript: [%1 chars]").arg(TranscriptionRules::characterCount(text)));
}

ScribeResult StreamTranscript::result(const StreamProtocol::ServerFrame& frame) const
{
    ScribeResult result;
    result.text = frame.text;
    // An empty committed text leaves rawTranscript unset rather than empty.
    if (!m_committed.isEmpty())
        result.rawTranscript = m_committed;
    result.format = frame.format;
    result.provider = frame.provider;
    result.fallback = frame.fallback;
    debugLog(QStringLiteral("[WS] result (provider=%1, fallback=%2): [%3 chars]")
              .arg(result.provider.value_or(QStringLiteral("?")),
                   result.fallback ? QStringLiteral("true") : QStringLiteral("false"))
              .arg(TranscriptionRules::characterCount(result.text)));
    return result;
}
