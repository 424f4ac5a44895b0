#pragma once
// Opening and saving files that someone else may have replaced: a FIFO or a
// device where a file is expected must neither block nor be read, a link must
// not lead a read out of its folder, and a save counts only once every byte
// reached the file (Qt 6.4's QSaveFile::commit() succeeds after a failed flush).

#include <QByteArray>
#include <QString>

#include <optional>

class QFileDevice;

namespace SafeFile {

enum class Kind { missing, regular, other };
enum class Links { follow, refuse };

// What sits at `path`, without opening it.
Kind kindOf(const QString& path, Links links = Links::follow);

// The content of a regular file, opened without blocking; nullopt with the
// reason in `error` for anything else (missing, FIFO, device, link when
// refused, or more than `maxBytes` bytes when maxBytes >= 0, which sets
// `tooLarge`: the size is taken before a byte is read).
std::optional<QByteArray> read(const QString& path, Links links, qint64 maxBytes = -1, QString* error = nullptr,
                               bool* tooLarge = nullptr);

// The last `maxBytes` bytes of a regular file (all of a shorter one).
std::optional<QByteArray> readTail(const QString& path, Links links, qint64 maxBytes, QString* error = nullptr);

// Writes `bytes` and flushes them to the file; false with the reason when any
// byte did not make it, so the caller can abandon the save.
bool writeWhole(QFileDevice& file, const QByteArray& bytes, QString* error = nullptr);

} // namespace SafeFile
