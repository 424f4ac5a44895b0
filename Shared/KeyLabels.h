#pragma once
// What the active keyboard layout prints on the character keys, by stored key
// code. One table per process, because the layout is one per display: the
// platform's layout follower fills it off the main thread and refills it when
// the user switches layouts; key names read it without asking the display.

#include <QHash>
#include <QMutex>
#include <QObject>
#include <QString>

#include <optional>

class KeyLabels : public QObject {
    Q_OBJECT
public:
    // Made on first use; lives on the application's main thread.
    static KeyLabels& instance();

    // None while no layout is known (nobody follows one); an empty text when
    // the layout puts no character on that key.
    std::optional<QString> label(quint16 keyCode) const;
    // Any thread. `changed` follows on the main thread when the table differs.
    void replace(const QHash<quint16, QString>& labels);
    // Back to knowing no layout (tests).
    void clear();

signals:
    void changed();

private:
    KeyLabels() = default;
    void announce();

    mutable QMutex m_mutex;
    QHash<quint16, QString> m_labels;
    bool m_known = false;
};
