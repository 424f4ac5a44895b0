#pragma once
// The engine's data folder "$XDG_DATA_HOME/Orvane" (history, recordings,
// metrics): private to the user, files written whole or not at all, and a file
// that cannot be read set aside rather than replaced.

#include <QByteArray>
#include <QJsonArray>
#include <QString>

namespace AppDataFolder {
// Computed on every call so tests can point XDG_DATA_HOME elsewhere.
QString path();

// Creates `dir` with parents and sets it to 0700. True when it exists.
bool ensure(const QString& dir);

// Replaces `filePath` in one step with `bytes`, mode 0600. On failure returns
// false and puts the reason into `error`.
bool writeAtomically(const QString& filePath, const QByteArray& bytes, QString* error = nullptr);

enum class ReadResult { missing, ok, unreadable, notAnArray };
// Reads a file holding one JSON array. On unreadable or notAnArray `error` says why.
ReadResult readJsonArray(const QString& filePath, QJsonArray* array, QString* error);

// True for a name that stays inside its folder: not empty, no "/", no "..".
bool isPlainFileName(const QString& name);
} // namespace AppDataFolder
