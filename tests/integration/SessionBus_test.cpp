// Notices between the two programs over the session bus, and the name claim.

#include "Shared/OrvaneNotification.h"
#include "platform/dbus/BusNameWatch.h"
#include "platform/SessionBus.h"
#include "support/MalformedNotices.h"
#include "support/WaitScale.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <unistd.h>

TEST(SessionBus, NoticeArrivesWithObjectAndInt32UserInfo)
{
    // Every call below goes through the shared session connection, so a missing bus stops the test
    // here.
    ASSERT_TRUE(SessionBus::isConnected());
    NoticeObserver observer;
    // Other tests on this bus announce onboarding steps of their own.
    observer.acceptOnlyFrom(QDBusConnection::sessionBus().baseService());
    // The observer must be registered before the post at 30, or the notice could pass before the
    // match rule exists.
    ASSERT_TRUE(observer.observe(OrvaneNotification::onboardingStep));
    QSignalSpy spy(&observer, &NoticeObserver::noticeReceived);
    // The step goes out as a 64-bit qlonglong, yet 37 expects it back as Int, so the path from
    // post to receipt narrows it to a 32-bit integer.
    ASSERT_TRUE(SessionBus::postNotice(OrvaneNotification::onboardingStep, QStringLiteral("Microphone"),
                                       {{QStringLiteral("step"), qlonglong(2)}}));
    ASSERT_TRUE(spy.wait(scaledWaitMs(5000)));
    // Each captured emission is a list of name, object string and user-info map, in that order.
    const QList<QVariant> args = spy.takeFirst();
    EXPECT_EQ(args[0].toString(), QStringLiteral("com.orvane.onboardingStep"));
    EXPECT_EQ(args[1].toString(), QStringLiteral("Microphone"));
    const QVariantMap info = args[2].toMap();
    EXPECT_EQ(info.value(QStringLiteral("step")).typeId(), QMetaType::Int);
    EXPECT_EQ(info.value(QStringLiteral("step")).toInt(), 2);

    // Another name is not delivered to this observer.
    SessionBus::postNotice(OrvaneNotification::testStop);
    // A short unscaled wait suffices because nothing is expected; a delivery within it fails the
    // test.
    EXPECT_FALSE(spy.wait(300));
}

TEST(SessionBus, ClaimedNameReportsItsOwnerPid)
{
    // The process id makes the name unique per run, so parallel test processes don't contend for
    // it.
    const QString name = QStringLiteral("com.kestrelworks.orvane.test%1").arg(::getpid());
    const BusNameClaim first = SessionBus::claimName(name);
    ASSERT_TRUE(first.claimed);
    EXPECT_EQ(SessionBus::ownerPid(name), static_cast<uint>(::getpid()));
    SessionBus::releaseName(name);
    // Checked right after release with no wait, so the release must already be visible to the bus
    // when it returns.
    EXPECT_FALSE(SessionBus::hasOwner(name));
}

TEST(SessionBus, NoticeNamesSplitIntoInterfaceAndMember)
{
    QString iface, member;
    // The part after the final dot becomes the member and the rest the interface.
    ASSERT_TRUE(SessionBus::splitNoticeName(QStringLiteral("com.orvane.micGranted"), &iface, &member));
    EXPECT_EQ(iface, QStringLiteral("com.orvane"));
    EXPECT_EQ(member, QStringLiteral("micGranted"));
    EXPECT_FALSE(SessionBus::splitNoticeName(QStringLiteral("nodots"), &iface, &member));
    // An empty member, as after a trailing dot, is refused like a name with no dot.
    EXPECT_FALSE(SessionBus::splitNoticeName(QStringLiteral("trailing."), &iface, &member));
}

// A program that says it is ready right after observing must not miss a notice
// sent by another program at once: the bus has the match rule when observe() returns.
TEST(SessionBus, NoticeSentByAnotherProgramRightAfterObserveIsDelivered)
{
    // A second, private connection has its own unique name, so its signals come from another
    // sender just as another program's would.
    QDBusConnection poster = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("poster"));
    ASSERT_TRUE(poster.isConnected());
    int lost = 0;
    // Many rounds, each with a fresh name and observer, give a late-installed match rule many
    // chances to lose a signal.
    for (int round = 0; round < 200; ++round) {
        const QString name = QStringLiteral("com.orvane.ready%1").arg(round);
        NoticeObserver observer;
        QSignalSpy spy(&observer, &NoticeObserver::noticeReceived);
        ASSERT_TRUE(observer.observe(name));
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/com/orvane"), QStringLiteral("com.orvane"),
                                                         QStringLiteral("ready%1").arg(round));
        // An empty object string and an empty map give the signal the same two-argument shape a
        // posted notice carries.
        signal << QString() << QVariantMap();
        ASSERT_TRUE(poster.send(signal));
        // A timeout is counted rather than failed, so the final check reports how many of the 200
        // rounds lost their signal.
        if (!spy.wait(scaledWaitMs(2000)))
            ++lost;
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("poster"));
    EXPECT_EQ(lost, 0);
}

// Observing several names at once confirms them with one round trip: every
// name's rule is in force when the call returns, the first as much as the last.
TEST(SessionBus, EveryNameObservedTogetherIsInForceAtOnce)
{
    QDBusConnection poster = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("poster"));
    ASSERT_TRUE(poster.isConnected());
    int lost = 0;
    for (int round = 0; round < 50; ++round) {
        QStringList names;
        for (int i = 0; i < 8; ++i)
            names << QStringLiteral("com.orvane.together%1x%2").arg(round).arg(i);
        NoticeObserver observer;
        QSignalSpy spy(&observer, &NoticeObserver::noticeReceived);
        // observe() with a list returns the names it refused; the name with spaces must be the
        // only one.
        ASSERT_TRUE(observer.observe(names + QStringList{QStringLiteral("not a notice name")})
                        == QStringList{QStringLiteral("not a notice name")});
        // Only accepted names are kept, in the order given.
        EXPECT_EQ(observer.observedNames(), names);
        // Only the first and last names are sent, since the claim is that both ends of the batch
        // are in force.
        for (const QString& name : {names.first(), names.last()}) {
            QString interface, member;
            ASSERT_TRUE(SessionBus::splitNoticeName(name, &interface, &member));
            QDBusMessage signal = QDBusMessage::createSignal(QString::fromLatin1(SessionBus::noticePath), interface, member);
            signal << QString() << QVariantMap();
            ASSERT_TRUE(poster.send(signal));
        }
        QElapsedTimer waited;
        waited.start();
        // spy.wait(50) returns early on each arrival, so the loop ends as soon as both signals are
        // in or the scaled limit passes.
        while (spy.size() < 2 && waited.elapsed() < scaledWaitMs(2000))
            spy.wait(50);
        // Each round adds 0, 1 or 2, e.g. one arrival out of two adds 1.
        lost += 2 - int(spy.size());
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("poster"));
    EXPECT_EQ(lost, 0);
}

TEST(SessionBus, NoticesOfAnotherShapeAreReportedAndDroppedUnread)
{
    NoticeObserver observer;
    observer.acceptOnlyFrom(QDBusConnection::sessionBus().baseService());
    ASSERT_TRUE(observer.observe(OrvaneNotification::onboardingStep));
    QSignalSpy received(&observer, &NoticeObserver::noticeReceived);
    QSignalSpy malformed(&observer, &NoticeObserver::noticeMalformed);
    QString interface, member;
    ASSERT_TRUE(SessionBus::splitNoticeName(OrvaneNotification::onboardingStep, &interface, &member));
    // Each malformed notice is sent and awaited before the next, so takeFirst() pairs every report
    // with its own notice.
    for (const MalformedNotice& notice : malformedNotices()) {
        QDBusMessage signal = QDBusMessage::createSignal(QString::fromLatin1(SessionBus::noticePath), interface, member);
        signal.setArguments(notice.arguments);
        ASSERT_TRUE(QDBusConnection::sessionBus().send(signal)) << notice.signature.toStdString();
        ASSERT_TRUE(malformed.wait(scaledWaitMs(5000))) << notice.signature.toStdString();
        // The third argument of noticeMalformed carries the signature the observer found.
        EXPECT_EQ(malformed.takeFirst().at(2).toString(), notice.signature);
    }
    // None of the malformed ones may reach noticeReceived.
    EXPECT_EQ(received.count(), 0);
    // The well-formed one after them still arrives.
    ASSERT_TRUE(SessionBus::postNotice(OrvaneNotification::onboardingStep, QStringLiteral("Done")));
    ASSERT_TRUE(received.wait(scaledWaitMs(5000)));
}

// Whoever holds a name is not yet the program that should: the sender's
// executable must be one of those required.
TEST(SessionBus, NoticesCountOnlyFromTheRequiredExecutable)
{
    // The test binary's own path, read from the Linux /proc link, stands as the required
    // executable in the rows that should deliver.
    const QString self = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    const struct {
        const char* what;
        QStringList executables;
        bool delivered;
    } rows[] = {
        {"this program", {self}, true},
        {"one of several", {QStringLiteral("/usr/bin/env"), self}, true},
        {"another program", {QStringLiteral("/usr/bin/env")}, false},
        {"one not installed", {QStringLiteral("/nonexistent/Orvane")}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        NoticeObserver observer;
        observer.acceptOnlyFrom(QDBusConnection::sessionBus().baseService());
        // The sender is this process, since postNotice uses the same session connection that
        // acceptOnlyFrom names.
        observer.requireSenderExecutable(row.executables);
        ASSERT_TRUE(observer.observe(OrvaneNotification::onboardingStep));
        QSignalSpy received(&observer, &NoticeObserver::noticeReceived);
        QSignalSpy rejected(&observer, &NoticeObserver::noticeRejected);
        ASSERT_TRUE(SessionBus::postNotice(OrvaneNotification::onboardingStep, QStringLiteral("Hello")));
        // Each row waits only on the signal it expects, so an unexpected outcome shows up as a
        // timeout.
        QSignalSpy& expected = row.delivered ? received : rejected;
        ASSERT_TRUE(expected.wait(scaledWaitMs(5000)));
        // Exactly one of the two fired, so a notice is never both delivered and rejected.
        EXPECT_EQ(received.count() + rejected.count(), 1);
    }
}

// A watched name follows its owner as the bus reports it, without a call per
// question: taken by another connection after the watch began, let go, taken
// again; and a name owned before the watch began is seen as owned.
TEST(SessionBus, AWatchedNameFollowsItsOwner)
{
    const QString name = QStringLiteral("com.kestrelworks.orvane.watchtest%1").arg(::getpid());
    // A separate connection owns the name, so the watch sees ownership change from outside its own
    // connection.
    QDBusConnection other = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("watch-other"));
    ASSERT_TRUE(other.isConnected());
    BusNameWatch watch(name);
    // isKnown() stays false until the watch's first answer arrives; qWaitFor runs the event loop
    // while polling.
    ASSERT_TRUE(QTest::qWaitFor([&] { return watch.isKnown(); }, scaledWaitMs(5000))) << "the first answer never came";
    EXPECT_FALSE(watch.hasOwner());

    ASSERT_TRUE(other.registerService(name));
    EXPECT_TRUE(QTest::qWaitFor([&] { return watch.hasOwner(); }, scaledWaitMs(5000)));
    ASSERT_TRUE(other.unregisterService(name));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !watch.hasOwner(); }, scaledWaitMs(5000)));
    ASSERT_TRUE(other.registerService(name));
    EXPECT_TRUE(QTest::qWaitFor([&] { return watch.hasOwner(); }, scaledWaitMs(5000)));

    // The name is owned by the other connection at this point.
    BusNameWatch later(name);
    // Checked before later.isKnown() is awaited, so the owner must be reported without this
    // watch's own first answer.
    EXPECT_TRUE(later.hasOwner()) << "asked before the first answer: the bus is asked once";
    EXPECT_TRUE(QTest::qWaitFor([&] { return later.isKnown(); }, scaledWaitMs(5000)));
    EXPECT_TRUE(later.hasOwner());
    // Cleanup only; its result is not checked.
    other.unregisterService(name);
    QDBusConnection::disconnectFromBus(QStringLiteral("watch-other"));
}
