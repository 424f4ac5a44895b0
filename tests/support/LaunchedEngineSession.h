#pragma once
// The launcher's side of a test with the real engine its AppLauncher starts:
// no engine running before, no model server, the engine's settings file and
// debug log cleared, the launcher's bus name held (the engine takes the
// launcher's notices only from its holder) and the real bundle installed.
// finish() undoes it once the test's windows are gone.

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

class LaunchedEngineSession {
public:
    // Empty when ready; else what failed. The engine will use `proxyBase`.
    QString prepare(const QByteArray& proxyBase);
    // The engine's log when the test failed; the engine stopped, the name and the environment given back.
    void finish(bool failed);

    QString bundle;

private:
    QTemporaryDir m_root;
};
