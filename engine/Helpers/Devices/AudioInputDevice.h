#pragma once
// One microphone as the user picks it: the sound server's device id (empty
// for the system default input) and its display name.

#include <QHash>
#include <QList>
#include <QMetaType>
#include <QString>

struct AudioInputDevice {
    QString id;
    QString name;

    friend bool operator==(const AudioInputDevice& a, const AudioInputDevice& b)
    {
        return a.id == b.id && a.name == b.name;
    }
    friend size_t qHash(const AudioInputDevice& d, size_t seed = 0) { return qHashMulti(seed, d.id, d.name); }
};

Q_DECLARE_METATYPE(AudioInputDevice)
