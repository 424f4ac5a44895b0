// The "system" appearance asks the desktop portal over a real session bus.

#include "platform/dbus/PortalColorScheme.h"
#include "support/FakeDesktopPortal.h"
#include "support/PrivateBus.h"
#include "support/WaitUntil.h"

#include <QDBusMessage>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

// Each test gets a private bus of its own. Qt's connectToBus hands back the existing connection
// when a name is already in use. So TearDown drops the "portal" and "client" names, and the next
// test opens fresh connections instead of reusing ones tied to a bus that has ended.
class PortalColorSchemeTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(bus.isRunning()); }
    void TearDown() override
    {
        QDBusConnection::disconnectFromBus(QStringLiteral("portal"));
        QDBusConnection::disconnectFromBus(QStringLiteral("client"));
    }
    QDBusConnection connect(const QString& name) { return QDBusConnection::connectToBus(bus.address(), name); }

    PrivateBus bus;
};

TEST_F(PortalColorSchemeTest, ReadsThePortalsSchemeOnlyOneMeansDark)
{
    struct Case {
        uint scheme;
        bool dark;
    };
    // Only scheme 1 counts as dark. Both 0 and 2 must read as not dark.
    for (const Case c : {Case{1, true}, Case{0, false}, Case{2, false}}) {
        SCOPED_TRACE(c.scheme);
        FakeDesktopPortal portal(connect(QStringLiteral("portal")), c.scheme);
        ASSERT_TRUE(portal.isServing());
        PortalColorScheme scheme(connect(QStringLiteral("client")));
        ASSERT_TRUE(waitUntil([&] { return scheme.portalPrefersDark().has_value(); }));
        EXPECT_EQ(scheme.prefersDark(), c.dark);
        // Dropping "client" here makes the next case's PortalColorScheme open a new connection and
        // do its own first read, rather than share this case's connection.
        QDBusConnection::disconnectFromBus(QStringLiteral("client"));
    }
}

TEST_F(PortalColorSchemeTest, FollowsTheDesktopWhenItSwitches)
{
    FakeDesktopPortal portal(connect(QStringLiteral("portal")), 0);
    ASSERT_TRUE(portal.isServing());
    PortalColorScheme scheme(connect(QStringLiteral("client")));
    // Waiting for the first read to settle on false before the spy is made means the spy counts
    // only the 0 to 1 switch, so exactly one changed signal is expected.
    ASSERT_TRUE(waitUntil([&] { return scheme.portalPrefersDark() == false; }));
    QSignalSpy changed(&scheme, &PortalColorScheme::changed);
    portal.setColorScheme(1);
    ASSERT_TRUE(waitUntil([&] { return scheme.prefersDark(); }));
    EXPECT_EQ(changed.count(), 1);
}

TEST_F(PortalColorSchemeTest, WithoutAPortalTheAnswerIsDark)
{
    PortalColorScheme scheme(connect(QStringLiteral("client")));
    QDBusMessage ping = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/"),
                                                       QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping"));
    connect(QStringLiteral("client")).call(ping); // the unanswered read has come back by now
    // Delivers the queued reply to the unanswered read, so the class has handled it before being
    // checked.
    QCoreApplication::processEvents();
    EXPECT_FALSE(scheme.portalPrefersDark().has_value());
    // With no portal value, prefersDark falls back to dark.
    EXPECT_TRUE(scheme.prefersDark());
}

} // namespace
