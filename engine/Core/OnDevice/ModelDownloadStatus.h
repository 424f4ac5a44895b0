#pragma once
// Where the on-device model's download (and its loading) stands, for the popover's status line
// and for a dictation that needs the model before it is there. Written by the
// download's thread, read from any; `changed` arrives on the main thread, once
// per whole percent.

#include <QMutex>
#include <QObject>
#include <QString>
#include <cstdint>

class ModelDownloadStatus : public QObject {
    Q_OBJECT
public:
    enum class Phase { none, downloading, failed };
    struct Snapshot {
        Phase phase = Phase::none;
        int percent = 0;
        QString error; // why the last download failed
        QString modelPath; // after a failure: where a model placed by hand is found
    };

    static ModelDownloadStatus& shared();

    Snapshot snapshot() const;
    void started();
    void progressed(std::int64_t received, std::int64_t expected);
    // `modelPath`: the file the engine looks for, told so the user can put it there.
    void failed(const QString& error, const QString& modelPath = QString());
    void finished();
    // The model's file is in place after all (fetched by another run, put there
    // by hand): an earlier failure is no longer true. A running download stays.
    void modelInPlace();
    void resetForTesting();
    // The model is being read into memory (after any download): a dictation
    // on the device would be told it is still loading.
    bool isLoading() const;
    void setLoading(bool loading);

    // "On-device model still downloading — 42 %", or why the download failed;
    // empty when no download is running or has failed. Short: it fits the
    // floating message.
    QString dictationMessage() const;
    // The same for a page with room to read: a failure also says where a
    // model placed by hand goes.
    QString setUpMessage() const;
    // The popover's line; empty when there is nothing to say.
    QString statusLine() const;

signals:
    void changed();

private:
    explicit ModelDownloadStatus(QObject* parent = nullptr);
    void update(const Snapshot& next);
    QString describe(const QString& downloading, const QString& afterFailure, bool withPlace) const;

    mutable QMutex m_lock;
    Snapshot m_snapshot;
    bool m_loading = false;
};
