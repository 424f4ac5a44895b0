#pragma once
// The one form in which the engine records and keeps a dictation's audio:
// 16 kHz mono signed 16-bit PCM, in a WAV file with the 44-byte header
// (WAVWriter), stopped by the recorder after a fixed longest length.

#include <chrono>
#include <cstdint>

namespace RecordingFormat {

inline constexpr int kSampleRate = 16'000;
inline constexpr int kBytesPerSecond = kSampleRate * 2;
// The recorder stops a recording by itself after this long.
inline constexpr std::chrono::seconds kMaxDuration{540};
// What a stop at the longest length can still hand over after it: the
// fragments the capture already held, with room to spare.
inline constexpr std::chrono::seconds kMaxOverrun{2};
// The most sample bytes a recording of this engine holds.
inline constexpr std::int64_t kMaxDataBytes =
    std::int64_t(kBytesPerSecond) * (kMaxDuration + kMaxOverrun).count();

} // namespace RecordingFormat
