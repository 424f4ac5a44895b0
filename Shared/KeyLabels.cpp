#include "Shared/KeyLabels.h"

#include <QCoreApplication>
#include <QMutexLocker>

KeyLabels& KeyLabels::instance()
{
    // Never destroyed: threads that follow the layout may outlive static destruction.
    static KeyLabels* const labels = [] {
        auto* made = new KeyLabels;
        if (QCoreApplication* app = QCoreApplication::instance())
            made->moveToThread(app->thread());
        return made;
    }();
    return *labels;
}

std::optional<QString> KeyLabels::label(quint16 keyCode) const
{
    const QMutexLocker lock(&m_mutex);
    if (!m_known)
        return std::nullopt;
    return m_labels.value(keyCode);
}

void KeyLabels::replace(const QHash<quint16, QString>& labels)
{
    {
        const QMutexLocker lock(&m_mutex);
        if (m_known && m_labels == labels)
            return;
        m_labels = labels;
        m_known = true;
    }
    announce();
}

void KeyLabels::clear()
{
    {
        const QMutexLocker lock(&m_mutex);
        if (!m_known)
            return;
        m_labels.clear();
        m_known = false;
    }
    announce();
}

void KeyLabels::announce()
{
    QMetaObject::invokeMethod(this, [this] { emit changed(); }, Qt::QueuedConnection);
}
