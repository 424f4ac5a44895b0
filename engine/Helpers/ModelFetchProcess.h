#pragma once
// Runs orvane-fetch for one request and waits for it: its body records go to
// `body`, its progress to `progress`. The program is killed (and reaped) when
// `body` refuses a chunk or `cancelled` turns true, so no download outlives
// the caller's interest in it. Blocking; runs off the main thread.

#include "Helpers/ModelFetchProtocol.h"

#include <QByteArrayView>
#include <QString>

#include <functional>

namespace ModelFetchProcess {

struct Callbacks {
    std::function<bool(QByteArrayView chunk)> body; // false: stop
    std::function<void(qint64 received, qint64 expected)> progress;
    std::function<bool()> cancelled; // asked while waiting, a few times a second
};

struct Outcome {
    int statusCode = 0;    // the reply's HTTP status, when the request completed
    QString error;         // why it did not complete; empty when it did
    bool tooLarge = false; // cut off at the request's byte cap
    bool stopped = false;  // `body` refused a chunk
};

// The program beside the running one (installed beside the engine; in the
// build tree every program's folder has it).
QString defaultProgram();

Outcome run(const QString& program, const ModelFetchProtocol::Request& request, const Callbacks& callbacks);

} // namespace ModelFetchProcess
