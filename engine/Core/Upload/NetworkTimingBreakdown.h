#pragma once
// Network timings of the newest proxy request, whole milliseconds.

#include <QString>

struct NetworkTimingBreakdown {
    int dnsMs = 0;
    int tlsMs = 0;
    int connMs = 0;
    int uploadMs = 0;
    int waitMs = 0;     // end of the request to the first byte of the reply
    int downloadMs = 0;
    int totalMs = 0;
    bool reused = false;
    QString proto = QStringLiteral("?");

    bool operator==(const NetworkTimingBreakdown&) const = default;
};
