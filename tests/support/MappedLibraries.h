#pragma once
// The shared objects mapped into a process, from /proc/<pid>/maps.

#include <QStringList>

// The paths of the files mapped into `pid` whose name starts with one of
// `prefixes`; "(no maps)" when the process cannot be read.
QStringList mappedLibraries(qint64 pid, const QStringList& prefixes);
