#pragma once
// What a hostile or careless setup puts where a program expects one of its
// own files or folders: a FIFO (whose open waits for the other end forever),
// a link to something of the user's, a folder, a 1 GiB sparse file, another
// user's file or folder. Each is made real, and what it leads to or holds is
// checked afterwards: still there, byte for byte, with its owner.

#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

namespace HostileFiles {

enum class Kind {
    fifo,
    fileLink,     // a link to a file of the user's elsewhere
    folderLink,   // a link to a folder of the user's elsewhere
    folder,       // a folder of the user's holding a file
    sparse,       // a 1 GiB sparse file of the user's
    othersFile,   // another user's file (needs root to make)
    othersFolder, // another user's folder holding a file (needs root to make)
};

QString nameOf(Kind kind);
// Kinds that need root to make are left out when the tests do not run as root.
std::vector<Kind> kinds(std::initializer_list<Kind> wanted);
// Every kind of file that can stand in a file's place.
std::vector<Kind> inPlaceOfAFile();
// Every kind that can stand in a folder's place.
std::vector<Kind> inPlaceOfAFolder();

// Makes `kind` at `path`; a link leads into `elsewhere` (an existing folder).
bool plant(Kind kind, const QString& path, const QString& elsewhere);
// What `plant` made there holds what it was made with: a link's target
// untouched (and nothing new beside it in `elsewhere`), a folder's or another
// user's content and owner kept, at `path` or moved aside beside it
// ("<path>.refused-*"). Empty when so; else what differs.
QString keptIntact(Kind kind, const QString& path, const QString& elsewhere);
// Whether `path` is a regular file of this user's (not through a link).
bool isOwnRegularFile(const QString& path);
// Whether `path` is a folder of this user's with mode 0700 (not through a link).
bool isOwnPrivateFolder(const QString& path);

bool makeFifo(const QString& path);
// Runs `work` on a thread of its own. When it has not returned in time, the
// FIFOs are opened from the other side (and closed again) so a stuck open
// returns, and the answer is false.
bool returnsWithoutBlocking(const std::function<void()>& work, const QStringList& fifos);

} // namespace HostileFiles
