/*
 * A process-wide record of the one key the service last refused, kept as a SHA-256 digest.
 * reportRefused sets the digest, reportAccepted clears it only when the accepted key is that same
 * key, and isRefused compares digests. Every change goes through setRefused, which updates the
 * digest under the mutex and then posts `changed` as a queued call to the object's thread.
 */
#include "Helpers/Secrets/ApiKeyRefusal.h"

#include <QCoreApplication>
#include <QCryptographicHash>

ApiKeyRefusal& ApiKeyRefusal::shared()
{
    // Built on the first call and never deleted, so it lives until exit. Without an application
    // object it stays on the thread that made it.
    static ApiKeyRefusal* refusal = [] {
        auto* r = new ApiKeyRefusal;
        // Its signal is delivered on the main thread, whichever thread made it first.
        if (QCoreApplication::instance())
            r->moveToThread(QCoreApplication::instance()->thread());
        return r;
    }();
    return *refusal;
}

QByteArray ApiKeyRefusal::digestOf(const QString& key)
{
    return QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256);
}

void ApiKeyRefusal::reportRefused(const QString& key)
{
    if (!key.isEmpty())
        setRefused(digestOf(key));
}

void ApiKeyRefusal::reportAccepted(const QString& key)
{
    if (key.isEmpty())
        return;
    {
        std::lock_guard lock(m_mutex);
        // A different key being accepted leaves the mark alone: with key A refused, an accepted
        // key B keeps A refused.
        if (m_refused != digestOf(key))
            return;
    }
    setRefused({});
}

bool ApiKeyRefusal::isRefused(const QString& key) const
{
    if (key.isEmpty())
        return false;
    std::lock_guard lock(m_mutex);
    // An empty digest means nothing is refused, so no key can match it.
    return !m_refused.isEmpty() && m_refused == digestOf(key);
}

void ApiKeyRefusal::setRefused(const QByteArray& digest)
{
    {
        std::lock_guard lock(m_mutex);
        // Reporting the same state again emits nothing.
        if (m_refused == digest)
            return;
        m_refused = digest;
    }
    // Emitted after the lock is released and queued, so handlers never run inside the lock.
    QMetaObject::invokeMethod(this, [this] { emit changed(); }, Qt::QueuedConnection);
}
