#pragma once
// Software updates. The Linux build has no in-place updater: checking opens
// the releases page in the browser, when the build names one.

#include <QString>

class Updater {
public:
    explicit Updater(QString releasesPage);
    void start();
    // Opens the releases page; false when the build names none or no browser opened it.
    bool checkForUpdates();
    QString releasesPage() const { return m_releasesPage; }
    // A page the check would open: without one there is nothing to offer.
    bool hasReleasesPage() const;

private:
    QString m_releasesPage;
};
