#pragma once
// A file that cannot be read is kept, never overwritten: it is renamed to
// "<name>.corrupt-<yyyyMMdd-HHmmss>" (with "-N" added when taken) inside its
// own folder and made private to the user, since it may hold secrets whatever
// mode it had. Only the entry itself is moved: a link keeps leading where it
// did, and nothing a link leads to is renamed or re-moded. Nothing is copied
// and no name already taken is replaced.

#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace CorruptFile {
// Renames the entry `from` to `to` within the open folder `folder`, never onto
// a name that is taken; false with errno as the attempt left it.
bool renameWithoutReplacing(int folder, const QByteArray& from, const QByteArray& to);
// The stamp is `now` in local time. Returns the new path, or empty on failure.
QString moveAside(const QString& filePath, const QDateTime& now);
} // namespace CorruptFile
