#pragma once
// A finished recording's raw 16-bit mono PCM as a complete WAV file in memory:
// the 44-byte RIFF/WAVE header followed by the samples unchanged.

#include <QByteArray>
#include <QByteArrayView>
#include <cstdint>
#include <optional>

namespace WAVWriter {

inline constexpr int kHeaderSize = 44;
// The largest data size whose chunk size (data size + 36) still fits 32 bits.
inline constexpr std::uint64_t kMaxDataSize = 4'294'967'259ULL;
// The largest sample rate whose byte rate (rate × 2) still fits 32 bits.
inline constexpr std::int64_t kMaxSampleRate = 2'147'483'647LL;

// Whether a header can describe `dataSize` bytes at `sampleRate`.
bool fitsHeader(std::uint64_t dataSize, std::int64_t sampleRate);

// The header for `dataSize` bytes at `sampleRate`; none outside the limits.
std::optional<QByteArray> header(std::uint64_t dataSize, std::int64_t sampleRate);

// Header + samples; none when the data or the rate is outside the limits.
std::optional<QByteArray> addHeader(const QByteArray& samples, std::int64_t sampleRate);

// The data size that `header` (44 bytes) gives when it is exactly the header
// this writer makes at `sampleRate`; none for any other bytes.
std::optional<std::uint32_t> dataSizeOf(QByteArrayView header, std::int64_t sampleRate);

} // namespace WAVWriter
