#pragma once
// The stored date form of history.json and metrics.json: internet date-time in
// UTC to the whole second, "2026-12-13T08:15:00Z". Reading is strict: fractions
// of a second, offsets and anything else are refused, so a damaged file is
// noticed instead of read with shifted times.

#include <QDateTime>
#include <QString>
#include <optional>

namespace IsoDate {
QString format(const QDateTime& date);
std::optional<QDateTime> parse(const QString& text);
} // namespace IsoDate
