#pragma once
#include <QByteArray>
#include <QString>
#include <optional>
#include <vector>

// The keys of a paste burst on its way to the server, named in a file of the
// runtime folder: a run ended in the middle of the burst leaves the file, and
// the next start lets go of those keys still down. The file reads
// "<display>\n<key code> <key code> ...\n"; plain calls on a file in memory
// (the runtime folder), no sync. Opened as RuntimeFile opens its files: a
// FIFO, link or folder in its place never holds up the paste.
class PasteKeysRecord {
public:
    // Empty without a runtime folder.
    static QString path();
    // False when the record cannot be kept; `note` gets the line saying what
    // stood in its place and what was done, whether or not it was kept.
    static bool write(const QString& path, const QByteArray& display, const std::vector<int>& codes, QString* note);
    // The file's start; none when it is missing or not a regular file of this user's.
    static std::optional<QByteArray> read(const QString& path);
    // The key codes `record` names for `display`; none when it is another display's or cut short.
    static std::optional<std::vector<int>> codesFor(const QByteArray& record, const QByteArray& display);
    static void remove(const QString& path);
};
