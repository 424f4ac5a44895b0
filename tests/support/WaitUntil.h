#pragma once
// Runs the event loop until `condition` holds or `timeoutMs` (stretched by
// the wait scale) passes. For gtest assertions:
// ASSERT_TRUE(waitUntil([&] { return ...; })). (Qt's QTRY macros report to
// QTest, which gtest never hears about.)

#include "support/WaitScale.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

template<typename Condition>
bool waitUntil(Condition condition, int timeoutMs = 5000)
{
    QDeadlineTimer deadline(scaledWaitMs(timeoutMs));
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}
