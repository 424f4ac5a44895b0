#pragma once
// A test that both sends and hears notices on one bus connection: Qt hands a
// connection its own signals out of order now and then (measured: never those
// of another program). Such a test compares what arrived, not its order; the
// order between two programs is pinned by the live engine tests.

#include <QStringList>

namespace OwnNotices {
inline bool sameNotices(QStringList heard, QStringList expected)
{
    heard.sort();
    expected.sort();
    return heard == expected;
}
} // namespace OwnNotices
