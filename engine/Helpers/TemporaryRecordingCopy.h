#pragma once
// A recording written to a file of its own outside the recordings folder, for
// a step that needs a path (the on-device model): "orvane_fallback_<UUID>.wav"
// in $XDG_RUNTIME_DIR (else the temporary folder), created exclusively with
// mode 0600, and removed when the copy goes out of scope, whatever happened.

#include <QByteArray>
#include <QString>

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

private:
    QString m_path;
    bool m_created = false;
    bool m_written = false;
};
