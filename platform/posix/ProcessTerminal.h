#pragma once
// Whether a process runs a terminal emulator, told by what it holds: the
// master side of a pseudo-terminal (/dev/ptmx). Reads only the process's
// list of open files in /proc (in memory, no disk), at most kMaxEntries of
// them; a process that has gone or belongs to another user reads as none.

#include <QByteArray>

namespace ProcessTerminal {

constexpr int kMaxEntries = 4096;

// `procRoot`: where the process table is mounted (a test's own tree).
bool holdsTerminalMaster(qint64 pid, const QByteArray& procRoot = QByteArrayLiteral("/proc"));

} // namespace ProcessTerminal
