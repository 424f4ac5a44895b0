#pragma once
// The launcher's log: standard output only, "[time] [File.cpp:line] message".

#include <QString>
#include <source_location>

namespace LauncherLog {
// One line whatever the message holds: control characters escaped, cut to this many bytes.
inline constexpr qsizetype kMaxMessageBytes = 8192;
QString formatLine(const QString& time, const char* file, int line, const QString& message);
// The locale's medium time style: hours, minutes and seconds, no zone.
QString mediumTime();
// In a namespace of its own: the test programs link the engine's debugLog too.
void debugLog(const QString& message, std::source_location location = std::source_location::current());
} // namespace LauncherLog
