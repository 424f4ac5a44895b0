/*
 * Keeps one process-wide snapshot of the model download (phase, percent, error, model path) and a
 * loading flag, both under one mutex so that any thread may report. Each real change queues a
 * changed signal to the object's thread, and repeating an identical report emits nothing. describe
 * turns the snapshot into the three messages, which differ only in wording and in whether the
 * model path is shown.
 */
#include "Core/OnDevice/ModelDownloadStatus.h"

#include <QCoreApplication>
#include <QMutexLocker>
#include <QThread>

ModelDownloadStatus& ModelDownloadStatus::shared()
{
    // Created once and never deleted. Moving it to the application's thread makes the queued
    // changed emissions run there; with no application object, it stays on the thread that created
    // it.
    static ModelDownloadStatus* status = [] {
        auto* s = new ModelDownloadStatus;
        // Its signal is delivered on the main thread, whichever thread made it first.
        if (QCoreApplication::instance())
            s->moveToThread(QCoreApplication::instance()->thread());
        return s;
    }();
    return *status;
}

ModelDownloadStatus::ModelDownloadStatus(QObject* parent)
    : QObject(parent)
{
}

ModelDownloadStatus::Snapshot ModelDownloadStatus::snapshot() const
{
    QMutexLocker guard(&m_lock);
    return m_snapshot;
}

void ModelDownloadStatus::started() { update({Phase::downloading, 0, QString(), QString()}); }

void ModelDownloadStatus::progressed(std::int64_t received, std::int64_t expected)
{
    // An unknown or zero size reports nothing, which also avoids dividing by zero. The percent is
    // capped, so 150 of 100 bytes shows 100.
    if (expected <= 0)
        return;
    const int percent = int(std::min<std::int64_t>(100, received * 100 / expected));
    update({Phase::downloading, percent, QString(), QString()});
}

void ModelDownloadStatus::failed(const QString& error, const QString& modelPath)
{
    update({Phase::failed, 0, error, modelPath});
}

void ModelDownloadStatus::finished() { update({}); }

void ModelDownloadStatus::modelInPlace()
{
    // Clears only a failed state; a download under way keeps its percent.
    if (snapshot().phase == Phase::failed)
        update({});
}

void ModelDownloadStatus::resetForTesting()
{
    setLoading(false);
    update({});
}

bool ModelDownloadStatus::isLoading() const
{
    QMutexLocker guard(&m_lock);
    return m_loading;
}

void ModelDownloadStatus::setLoading(bool loading)
{
    {
        QMutexLocker guard(&m_lock);
        if (m_loading == loading)
            return;
        m_loading = loading;
    }
    // Queued after the lock is released, so listeners never run under the mutex and always run on
    // the object's thread.
    QMetaObject::invokeMethod(this, [this] { emit changed(); }, Qt::QueuedConnection);
}

void ModelDownloadStatus::update(const Snapshot& next)
{
    {
        QMutexLocker guard(&m_lock);
        // Equal snapshots are dropped, so repeated progress at the same percent sends no signal.
        if (m_snapshot.phase == next.phase && m_snapshot.percent == next.percent && m_snapshot.error == next.error
            && m_snapshot.modelPath == next.modelPath)
            return;
        m_snapshot = next;
    }
    QMetaObject::invokeMethod(this, [this] { emit changed(); }, Qt::QueuedConnection);
}

QString ModelDownloadStatus::describe(const QString& downloading, const QString& afterFailure, bool withPlace) const
{
    const Snapshot s = snapshot();
    switch (s.phase) {
    case Phase::downloading: return downloading + QStringLiteral(" — %1 %").arg(s.percent);
    case Phase::failed: {
        QString text = QStringLiteral("On-device model download failed: ") + s.error + afterFailure;
        if (withPlace && !s.modelPath.isEmpty())
            text += QStringLiteral(" To add it by hand, put the model file at ") + s.modelPath;
        return text;
    }
    case Phase::none: break;
    }
    return QString();
}

QString ModelDownloadStatus::dictationMessage() const
{
    return describe(QStringLiteral("On-device model still downloading"), QString(), false);
}

QString ModelDownloadStatus::setUpMessage() const
{
    return describe(QStringLiteral("On-device model still downloading"), QString(), true);
}

QString ModelDownloadStatus::statusLine() const
{
    return describe(QStringLiteral("Downloading on-device model"), QStringLiteral(" It is tried again at the next start."),
                    true);
}
