#pragma once
// Conversions of numbers that come from outside (files, replies) into the
// integer types the code uses: they clamp to the target's range instead of
// wrapping or hitting an undefined float-to-integer cast.

#include <QtGlobal>

#include <cmath>
#include <limits>

namespace NumericRange {

// Cut toward zero, then clamped to the 64-bit range; NaN reads 0.
inline qint64 truncatedToInt64(double value)
{
    if (std::isnan(value))
        return 0;
    // 2^63 is exactly representable; anything at or past it does not fit.
    constexpr double kLimit = 9223372036854775808.0;
    if (value >= kLimit)
        return std::numeric_limits<qint64>::max();
    if (value < -kLimit)
        return std::numeric_limits<qint64>::min();
    return static_cast<qint64>(value);
}

template <typename T>
T clamped(qint64 value)
{
    if (value < static_cast<qint64>(std::numeric_limits<T>::min()))
        return std::numeric_limits<T>::min();
    if (value > static_cast<qint64>(std::numeric_limits<T>::max()))
        return std::numeric_limits<T>::max();
    return static_cast<T>(value);
}

inline qint64 saturatingAdd(qint64 a, qint64 b)
{
    qint64 sum = 0;
    if (!__builtin_add_overflow(a, b, &sum))
        return sum;
    return b > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
}

} // namespace NumericRange
