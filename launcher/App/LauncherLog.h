#pragma once
// The launcher's log: standard output only, "[time] [File.cpp:line] message".

#include <QString>
#include <source_location>

namespace LauncherLog {
QString formatLine(const QString& time, const char* file, int line, const QString& message);
void debugLog(const QString& message, std::source_location location = std::source_location::current());
} // namespace LauncherLog
