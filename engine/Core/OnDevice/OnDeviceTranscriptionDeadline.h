#pragma once
// How long an on-device transcription may run before its caller hears "timed
// out": never less than the fixed floor, and otherwise a margin over what the
// loaded model has needed on this machine for as much audio (its warm-up and
// its latest runs that ended by themselves), so a dictation this machine can
// finish is not failed by the deadline on a slow or busy CPU. Main thread.

#include <chrono>
#include <deque>
#include <optional>

class OnDeviceTranscriptionDeadline {
public:
    static constexpr std::chrono::milliseconds kFloor{7000};
    // Only a run that hangs meets this.
    static constexpr std::chrono::milliseconds kCeiling{300000};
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

    // A run over `clipSeconds` of audio ended by itself after `took`. Runs cut
    // off by the deadline are never recorded: their time says how late the
    // engine noticed, not how fast it is.
    void record(double clipSeconds, std::chrono::milliseconds took);
    // Seconds per work unit: the slowest of the latest runs; none before the first.
    std::optional<double> pace() const;
    std::chrono::milliseconds deadlineFor(double clipSeconds) const { return forClip(clipSeconds, pace()); }

private:
    std::deque<double> m_paces;
};
