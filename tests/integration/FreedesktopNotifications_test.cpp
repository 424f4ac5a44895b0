// Desktop notices on a bus of the test's own, with a notification service
// that takes every notice and never answers: the notice is posted without
// waiting, so the paste that a dictation scheduled just before still comes
// on time.

#include "Core/Paste/TextInserter.h"
#include "platform/dbus/FreedesktopNotifications.h"
#include "platform/qt/QtScheduler.h"
#include "support/PrivateBus.h"
#include "support/fake/RecordingTextPaster.h"
#include "support/WaitScale.h"
#include "support/WaitUntil.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QElapsedTimer>

#include <gtest/gtest.h>

namespace {

class SilentNotificationService : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    QList<QDBusMessage> calls;

public slots:
    uint Notify(const QString&, uint, const QString&, const QString&, const QString&, const QStringList&,
                const QVariantMap&, int)
    {
        setDelayedReply(true); // and never sent
        calls << message();
        return 0;
    }
};

TEST(FreedesktopNotifications, AServiceThatNeverAnswersDoesNotDelayThePaste)
{
    PrivateBus bus(PrivateBus::Accessibility::None);
    ASSERT_TRUE(bus.isRunning());
    QDBusConnection serviceBus = QDBusConnection::connectToBus(bus.address(), QStringLiteral("silent-notifications"));
    QDBusConnection engineBus = QDBusConnection::connectToBus(bus.address(), QStringLiteral("engine"));
    ASSERT_TRUE(serviceBus.isConnected() && engineBus.isConnected());
    SilentNotificationService service;
    ASSERT_TRUE(serviceBus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &service,
                                          QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(serviceBus.registerService(QStringLiteral("org.freedesktop.Notifications")));

    // A dictation's end: the paste is scheduled, then the milestone notice goes out.
    QtScheduler scheduler;
    RecordingTextPaster paster;
    TextInserter inserter(scheduler, paster);
    QElapsedTimer sinceDelivery;
    sinceDelivery.start();
    inserter.insertText(QStringLiteral("The dictated words."), std::nullopt);
    EXPECT_TRUE(FreedesktopNotifications::notify(engineBus, QStringLiteral("Orvane is working for you"),
                                             QStringLiteral("500 words"), QStringLiteral("/tmp/chirp.wav")));
    // The service never answers: a call that waited for it would take the
    // bus's 25 s. The bounds leave a busy machine its slowness.
    constexpr int kNotWaitedMs = 3000;
    EXPECT_LT(sinceDelivery.elapsed(), scaledWaitMs(kNotWaitedMs)) << "the notice was waited for";

    ASSERT_TRUE(waitUntil([&] { return paster.pastes == 1; }, 10000));
    const qint64 pastedAfter = sinceDelivery.elapsed();
    EXPECT_GE(pastedAfter, TextInserter::kPasteDelay.count());
    EXPECT_LT(pastedAfter, TextInserter::kPasteDelay.count() + scaledWaitMs(kNotWaitedMs));

    // The service got the notice all the same.
    ASSERT_TRUE(waitUntil([&] { return service.calls.size() == 1; }, 5000));
    const QList<QVariant> args = service.calls.first().arguments();
    ASSERT_EQ(args.size(), 8);
    EXPECT_EQ(args.at(0).toString(), QStringLiteral("Orvane"));
    EXPECT_EQ(args.at(3).toString(), QStringLiteral("Orvane is working for you"));
    EXPECT_EQ(args.at(4).toString(), QStringLiteral("500 words"));
    EXPECT_EQ(args.at(7).toInt(), -1);
    QDBusConnection::disconnectFromBus(QStringLiteral("engine"));
    QDBusConnection::disconnectFromBus(QStringLiteral("silent-notifications"));
}

} // namespace

#include "FreedesktopNotifications_test.moc"
