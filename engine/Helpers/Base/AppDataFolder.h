#pragma once
// The engine's data folder "$XDG_DATA_HOME/Orvane" (history, recordings,
// metrics): private to the user, files written whole or not at all, and a file
// that cannot be read set aside rather than replaced.
//
// One rule decides whether the folder is used, the same for every store in it:
// a folder of this user's, or a link of this user's to a folder of this user's
// (a place the user chose, another disk say), is used; anything else (another
// user's folder, a link of another user's or to another user's folder, a FIFO
// or a file, a link that leads nowhere) is refused, and nothing in it is read,
// written, renamed or re-moded.

#include <QByteArray>
#include <QJsonArray>
#include <QString>

namespace AppDataFolder {
// Computed on every call so tests can point XDG_DATA_HOME elsewhere.
QString path();

enum class Refusal { none, missing, notOwned, linkNotOwned, notAFolder, unavailable };

struct Access {
    Refusal refusal = Refusal::none;
    // What is wrong with the path, for the log and the screen ("belongs to another user").
    QString problem;
    bool usable() const { return refusal == Refusal::none; }
};

// Opens `dir` under the rule above, making it (0700) when missing and `create`
// is set. Returns the folder's descriptor, or -1 with the refusal in `access`.
// A real folder of the user's is kept at 0700; a linked one keeps its mode.
int openFolder(const QString& dir, bool create, Access* access);

// Makes `dir` when missing and tells whether it may be used.
Access ensure(const QString& dir);

// What the user is shown for a refused data folder: one line naming it.
QString refusedText(const QString& dir, const Access& access);

// Replaces `filePath` in one step with `bytes`, mode 0600. On failure returns
// false and puts the reason into `error`.
bool writeAtomically(const QString& filePath, const QByteArray& bytes, QString* error = nullptr);

enum class ReadResult { missing, ok, unreadable, tooLarge, notAnArray };
// Reads a file holding one JSON array of at most `maxBytes` bytes (its size is
// taken before anything is read). On unreadable, tooLarge or notAnArray `error` says why.
ReadResult readJsonArray(const QString& filePath, qint64 maxBytes, QJsonArray* array, QString* error);

// True for a name that stays inside its folder: not empty, no "/", no "..".
bool isPlainFileName(const QString& name);
} // namespace AppDataFolder
