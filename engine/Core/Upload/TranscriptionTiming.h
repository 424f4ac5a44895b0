#pragma once
// Every delay and limit of the transcription client's requests, shortened by
// tests, and the clock they are measured on.

#include <chrono>
#include <cstdint>
#include <functional>

struct TranscriptionTiming {
    double transcribeTimeout = 4.0;      // seconds, when the caller gives none
    double formatTimeout = 3.0;
    double warmUpTimeout = 3.0;
    std::int64_t staleAfterMs = 15'000;  // a warm connection older than this is not trusted
    double smallBodyStall = 5.0;         // bodies up to TranscriptionWire::kSmallBodyLimit bytes
    double mediumBodyStall = 2.0;        // up to TranscriptionWire::kMediumBodyLimit bytes
    double largeBodyStall = 8.0;
    double retryStall = 8.0;             // every second attempt
    std::chrono::milliseconds watchdogPoll{1000};
    std::function<std::int64_t()> clockMs; // monotonic; steady clock when empty

    static std::int64_t steadyUs()
    {
        return std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    // The clock of staleness: clockMs when given, else the steady clock.
    std::int64_t nowMs() const { return clockMs ? clockMs() : steadyUs() / 1000; }
};
