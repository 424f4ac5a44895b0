/*
 * Tests the permission helpers: which network interfaces count as tunnels, publishing that verdict
 * to a cache and the log, and asking the desktop to reset stored keyboard-access grants. The VPN
 * status test compares against the machine's live interfaces, and the reset test uses a trust
 * object that records ids and decides what each reset reports.
 */
#include "Helpers/Permissions/Permissions.h"
#include "platform/AccessibilityTrust.h"
#include "support/EngineProcess.h"
#include "support/WaitUntil.h"

#include <QNetworkInterface>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Splits on spaces and drops empty parts, so "" gives an empty list.
QStringList names(const char* spaced) { return QString::fromLatin1(spaced).split(QLatin1Char(' '), Qt::SkipEmptyParts); }

// Cases check that utun0 is dropped while utun3 stays, that names merely containing a tunnel
// prefix elsewhere, such as eth-wg0 or xtun0, are not counted, and that the client name is added
// first only when a tunnel is up.
TEST(VpnInterfaces, keepsTunnelNamesInOrderAndPutsTheClientFirst)
{
    struct Case {
        const char* up;
        bool clientInstalled;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"lo0 en0 utun0 utun3 ipsec1", false, "utun3 ipsec1"},
        {"lo0 en0 utun0 utun3 ipsec1", true, "CloudflareWARP utun3 ipsec1"},
        {"lo0 en0 utun0", false, ""},
        {"lo0 en0 utun0", true, ""}, // an installed client with no tunnel adds nothing
        {"lo eth0 wg0 docker0 tun0 virbr0 tap1 ppp0 wlan0", false, "wg0 tun0 tap1 ppp0"},
        {"utun utun00 utun10 xtun0 eth-wg0", false, "utun utun00 utun10"},
        {"", true, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Permissions::vpnInterfaces(names(c.up), c.clientInstalled), names(c.expected))
            << c.up << " client=" << c.clientInstalled;
    }
}

TEST(VpnStatus, logVPNStatusPublishesWhatTheInterfacesShowAndLogsIt)
{
    QStringList up;
    // Builds the expectation from the same live interfaces, with the client flag false, so the
    // test holds on any machine.
    for (const QNetworkInterface& iface : QNetworkInterface::allInterfaces()) {
        if (iface.flags().testFlag(QNetworkInterface::IsUp))
            up.append(iface.name());
    }
    const QStringList expected = Permissions::vpnInterfaces(up, false);

    // The cache starts empty, which holds only if nothing earlier in this process published a
    // status.
    EXPECT_EQ(Permissions::cachedVPN(), VPNStatus{});
    Permissions::logVPNStatus();
    // Publishing completes later, so the test waits up to 5000 ms for a "[NETWORK] " line.
    ASSERT_TRUE(waitUntil([&] { return !EngineProcess::logMessages().filter(QStringLiteral("[NETWORK] ")).isEmpty(); }, 5000));
    EXPECT_EQ(Permissions::cachedVPN(), (VPNStatus{!expected.isEmpty(), expected}));
    const QString line = expected.isEmpty() ? QStringLiteral("[NETWORK] No VPN/proxy detected")
                                            : QStringLiteral("[NETWORK] VPN/proxy detected: ") + expected.join(QStringLiteral(", "));
    EXPECT_TRUE(EngineProcess::logMessages().contains(line)) << qPrintable(EngineProcess::logMessages().join(QLatin1Char('\n')));
}

class RecordingTrust : public AccessibilityTrust {
public:
    bool resets = false;
    QStringList asked;
    bool isProcessTrusted() override { return false; }
    bool isProcessTrustedWithPrompt() override { return false; }
    bool resetEntry(const QString& id) override
    {
        asked.append(id);
        return resets;
    }
};

// Both ids are asked, engine first, even when nothing resets; a desktop that reports no reset gets
// the no-grant line, not the reset line.
TEST(AccessibilityReset, asksForEngineThenLauncherAndLogsOnlyWhatHappened)
{
    RecordingTrust desktop;
    Permissions::resetAccessibilityGrants(desktop);
    EXPECT_EQ(desktop.asked, (QStringList{QStringLiteral("com.kestrelworks.orvane.engine"), QStringLiteral("com.kestrelworks.orvane")}));
    EXPECT_FALSE(EngineProcess::logMessages().contains(QStringLiteral("Reset the desktop's stored keyboard-access grants")));
    EXPECT_TRUE(EngineProcess::logMessages().contains(QStringLiteral("Accessibility reset: this desktop keeps no per-program grant to reset")));

    // Only a reset that reports success logs that the grants were reset.
    RecordingTrust resetting;
    resetting.resets = true;
    Permissions::resetAccessibilityGrants(resetting);
    EXPECT_TRUE(EngineProcess::logMessages().contains(QStringLiteral("Reset the desktop's stored keyboard-access grants")));
}
} // namespace
