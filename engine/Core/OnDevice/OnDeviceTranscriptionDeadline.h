#pragma once
// How long an on-device transcription may run before its caller hears "timed
// out": never less than the fixed floor, and otherwise a margin over what the
// loaded model has needed on this machine for as much audio (its warm-up and
// its latest runs that ended by themselves), so a dictation this machine can
// finish is not failed by the deadline on a slow or busy CPU. A run that keeps
// making steps (a window encoded, a token decoded) outlives that estimate: a
// long or noisy clip makes the decoder fall back and decode its windows again,
// which no estimate from short clips foresees. Only a run that stops moving, or
// one that outlasts the ceiling for its clip, is cut off. Main thread.

#include <chrono>
#include <deque>
#include <optional>

class OnDeviceTranscriptionDeadline {
public:
    static constexpr std::chrono::milliseconds kFloor{7000};
    // The least a run that still moves may take, whatever its clip; a longer
    // clip gets kCeilingPerClipSecond for each of its seconds.
    static constexpr std::chrono::milliseconds kCeiling{300000};
    static constexpr std::chrono::milliseconds kCeilingPerClipSecond{5000};
    // Over the slowest pace remembered: the machine's load changes between runs.
    static constexpr double kMargin = 3.0;
    static constexpr std::size_t kRemembered = 3;
    // Clips shorter than this decode next to nothing and say little about the pace.
    static constexpr double kShortestMeasuredClip = 0.5;

    // A clip's work: one encoder pass per started 30 s window, and decoding that
    // grows with the speech (a full window of speech counted as one more pass).
    static double workUnits(double clipSeconds);
    // The deadline for a clip at `secondsPerUnit`; the floor while nothing is measured.
    static std::chrono::milliseconds forClip(double clipSeconds, std::optional<double> secondsPerUnit);

    // How long a run may go without a step before it counts as stalled: a
    // margin over two work units (one window's encoding, or a decoding pass
    // that runs to the window's token limit), never less than the floor.
    static std::chrono::milliseconds stallAllowance(std::optional<double> secondsPerUnit);
    // What even a run that keeps moving may not outlast, from its request.
    static std::chrono::milliseconds ceilingFor(double clipSeconds);
    // The run's deadline came `elapsed` after it was asked for: the new limit
    // (from the request) when it made a step since its deadline was set, none
    // when it is to end now.
    static std::optional<std::chrono::milliseconds> extended(double clipSeconds, std::optional<double> secondsPerUnit,
                                                             bool moved, std::chrono::milliseconds elapsed);

    // A run over `clipSeconds` of audio ended by itself after `took`. Runs cut
    // off by the deadline are never recorded: their time says how late the
    // engine noticed, not how fast it is.
    void record(double clipSeconds, std::chrono::milliseconds took);
    // Seconds per work unit: the slowest of the latest runs; none before the first.
    std::optional<double> pace() const;
    std::chrono::milliseconds deadlineFor(double clipSeconds) const { return forClip(clipSeconds, pace()); }
    std::optional<std::chrono::milliseconds> extendedFor(double clipSeconds, bool moved,
                                                         std::chrono::milliseconds elapsed) const
    {
        return extended(clipSeconds, pace(), moved, elapsed);
    }

private:
    std::deque<double> m_paces;
};
