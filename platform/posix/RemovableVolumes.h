#pragma once
// Where removable volumes (USB sticks, mounted installer images) appear:
// /media/<user>/<label> and /run/media/<user>/<label>.

#include <QString>
#include <QStringList>
#include <optional>

class RemovableVolumes {
public:
    explicit RemovableVolumes(QStringList roots = defaultRoots());

    // ORVANE_VOLUME_ROOTS (folders separated by ':') when set, else the two
    // folders of the current user.
    static QStringList defaultRoots();

    QStringList roots() const { return m_roots; }
    // The volume's mount point (<root>/<label>) when `path` lies on one.
    std::optional<QString> volumeOf(const QString& path) const;
    // The mount points a volume labelled `label` would have, one per root.
    QStringList mountPointsNamed(const QString& label) const;

private:
    QStringList m_roots;
};
