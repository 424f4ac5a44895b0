#pragma once
// A sound server of the test's own, off the desktop's: one to freeze, or one
// that starts only when the test says.

#include <QProcess>
#include <QString>

// Starts it in `dir` (its script, runtime and state there), listening on
// `socket`, with a null output; wait for `socket` to know it is up.
void startPrivateSoundServer(QProcess& server, const QString& dir, const QString& socket);
