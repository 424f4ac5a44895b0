/*
 * Computes deadlines from clip length and a remembered pace, given in seconds per work unit.
 * record() turns each self-ended run into a pace and keeps only the latest kRemembered. pace()
 * gives the slowest of them, which deadlineFor() and extendedFor() feed into the static formulas.
 */
#include "Core/OnDevice/OnDeviceTranscriptionDeadline.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr double kWindowSeconds = 30.0;
}

double OnDeviceTranscriptionDeadline::workUnits(double clipSeconds)
{
    const double clip = std::max(0.0, clipSeconds);
    // Example: a 45 s clip needs ceil(1.5) = 2 encoder windows plus 1.5 decoding units, 3.5 units
    // in all. A 0 s clip still counts one window.
    return std::max(1.0, std::ceil(clip / kWindowSeconds)) + clip / kWindowSeconds;
}

std::chrono::milliseconds OnDeviceTranscriptionDeadline::forClip(double clipSeconds, std::optional<double> secondsPerUnit)
{
    if (!secondsPerUnit || !std::isfinite(*secondsPerUnit) || *secondsPerUnit <= 0)
        return kFloor;
    // At 2 s per unit, that 45 s clip gets 3 × 2 × 3.5 × 1000 = 21000 ms. Below 7000 ms the floor
    // applies.
    const double ms = kMargin * *secondsPerUnit * workUnits(clipSeconds) * 1000.0;
    // Comparing before llround keeps a huge product from overflowing the integer conversion.
    if (ms >= static_cast<double>(kCeiling.count()))
        return kCeiling;
    return std::max(kFloor, std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(std::llround(ms))));
}

std::chrono::milliseconds OnDeviceTranscriptionDeadline::stallAllowance(std::optional<double> secondsPerUnit)
{
    // A full window's clip is exactly those two units.
    return forClip(kWindowSeconds, secondsPerUnit);
}

std::chrono::milliseconds OnDeviceTranscriptionDeadline::ceilingFor(double clipSeconds)
{
    // Non-finite or negative lengths count as 0, and a day caps the length. A 90 s clip gets
    // 450000 ms; any clip up to 60 s gets just the 300000 ms ceiling.
    const double clip = std::isfinite(clipSeconds) ? std::clamp(clipSeconds, 0.0, 86400.0) : 0.0;
    const auto perClip = std::chrono::milliseconds(std::llround(clip * double(kCeilingPerClipSecond.count())));
    return std::max(kCeiling, perClip);
}

std::optional<std::chrono::milliseconds> OnDeviceTranscriptionDeadline::extended(double clipSeconds,
                                                                                 std::optional<double> secondsPerUnit,
                                                                                 bool moved,
                                                                                 std::chrono::milliseconds elapsed)
{
    const std::chrono::milliseconds ceiling = ceilingFor(clipSeconds);
    if (!moved || elapsed >= ceiling)
        return std::nullopt;
    // Each extension after a step grants one more stall allowance counted from now, never past the
    // clip's ceiling.
    return std::min(ceiling, elapsed + stallAllowance(secondsPerUnit));
}

void OnDeviceTranscriptionDeadline::record(double clipSeconds, std::chrono::milliseconds took)
{
    // The negated comparison also rejects a NaN clip length.
    if (!(clipSeconds >= kShortestMeasuredClip) || took.count() < 0)
        return;
    m_paces.push_back(static_cast<double>(took.count()) / 1000.0 / workUnits(clipSeconds));
    while (m_paces.size() > kRemembered)
        m_paces.pop_front();
}

std::optional<double> OnDeviceTranscriptionDeadline::pace() const
{
    if (m_paces.empty())
        return std::nullopt;
    // The slowest pace, not the mean: one busy run raises deadlines until kRemembered newer runs
    // push it out.
    return *std::max_element(m_paces.begin(), m_paces.end());
}
