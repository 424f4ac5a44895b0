#pragma once
// A recording written to a file of its own outside the recordings folder, for
// a step that needs a path (the on-device model): "orvane_fallback_<UUID>.wav"
// in the runtime folder (else the temporary folder), created exclusively with
// mode 0600, and removed when the copy goes out of scope, whatever happened.
// A copy holds a lock on its file while it lives, so the copies of a process
// that was killed can be told from live ones and removed at the next start.

#include <QByteArray>
#include <QString>
#include <QStringView>

class TemporaryRecordingCopy {
public:
    // A failed write leaves the path of a missing file (the reader then fails).
    explicit TemporaryRecordingCopy(const QByteArray& wav);
    ~TemporaryRecordingCopy();
    TemporaryRecordingCopy(const TemporaryRecordingCopy&) = delete;
    TemporaryRecordingCopy& operator=(const TemporaryRecordingCopy&) = delete;

    const QString& path() const { return m_path; }
    bool written() const { return m_written; }

    static QString folder();
    // Removes the copies no live process holds (left by a killed run); returns how many.
    static int removeLeftovers();
    // Whether a file name is one this class makes.
    static bool isLeftoverName(QStringView name);

private:
    QString m_path;
    int m_fd = -1; // open (and locked) while the copy lives
    bool m_created = false;
    bool m_written = false;
};
