#pragma once
#include <QByteArray>
#include <QString>
#include <optional>
#include <vector>

// The keys of a paste burst on its way to the server, named in a file of
// $XDG_RUNTIME_DIR: a run ended in the middle of the burst leaves the file,
// and the next start lets go of those keys still down. The file reads
// "<display>\n<key code> <key code> ...\n"; plain calls on a file in memory
// (the runtime directory), no sync.
class PasteKeysRecord {
public:
    // Empty without a runtime directory.
    static QString path();
    static bool write(const QString& path, const QByteArray& display, const std::vector<int>& codes);
    // The file's start; none when it cannot be opened.
    static std::optional<QByteArray> read(const QString& path);
    // The key codes `record` names for `display`; none when it is another display's or cut short.
    static std::optional<std::vector<int>> codesFor(const QByteArray& record, const QByteArray& display);
    static void remove(const QString& path);
};
