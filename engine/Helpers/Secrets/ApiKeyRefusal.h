#pragma once
// Whether the transcription service refused the user's API key: a reply that
// refused the key it was sent with marks that key, a reply that took it
// clears the mark. The mark belongs to that one key: a key changed since is
// not refused. Only a digest of the key is held. Any thread reports; `changed`
// comes on the main thread.

#include <QByteArray>
#include <QObject>
#include <QString>

#include <mutex>

class ApiKeyRefusal : public QObject {
    Q_OBJECT
public:
    static ApiKeyRefusal& shared();

    void reportRefused(const QString& key);
    void reportAccepted(const QString& key);
    // True when `key`, the key in use now, is the one last refused.
    bool isRefused(const QString& key) const;

signals:
    void changed();

private:
    ApiKeyRefusal() = default;
    void setRefused(const QByteArray& digest);
    static QByteArray digestOf(const QString& key);

    mutable std::mutex m_mutex;
    QByteArray m_refused; // empty: none
};
