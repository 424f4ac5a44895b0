// Device list and hot-plug announcements against the test desktop's sound server.

#include "App/RealEngineServices.h"
#include "Helpers/Devices/AudioDeviceManager.h"
#include "Helpers/Devices/AudioDeviceMonitor.h"
#include "support/fake/ManualScheduler.h"
#include "support/PulseTestSource.h"
#include "support/SilentMenuBar.h"
#include "support/StubControllerParts.h"
#include "support/WaitUntil.h"

#include <QSignalSpy>
#include <algorithm>
#include <QTest>
#include <gtest/gtest.h>

namespace {

bool listed(const QString& id)
{
    for (const auto& d : AudioDeviceManager().currentInputDevices())
        if (d.id == id)
            return true;
    return false;
}

class AudioDevices : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!PulseTestSource::serverAvailable())
            GTEST_SKIP() << "no sound server (run inside scripts/desktop-session.sh)";
    }
};

TEST_F(AudioDevices, ListHeadedBySystemDefaultAndLookups)
{
    PulseTestSource mic(QStringLiteral("Orvane Lookup Mic"));
    ASSERT_TRUE(mic.isLoaded());
    ASSERT_TRUE(waitUntil([&] { return listed(mic.name()); }, 5000));

    AudioDeviceManager manager;
    const auto devices = manager.getInputDevices();
    ASSERT_FALSE(devices.isEmpty());
    EXPECT_EQ(devices.first(), (AudioInputDevice{QString(), QStringLiteral("System Default")}));
    EXPECT_TRUE(devices.contains(AudioInputDevice{mic.name(), QStringLiteral("Orvane Lookup Mic")}));
    for (const auto& d : devices.mid(1))
        EXPECT_FALSE(d.id.endsWith(QStringLiteral(".monitor"))) << d.id.toStdString();

    EXPECT_EQ(manager.getDeviceName(mic.name()), std::optional<QString>(QStringLiteral("Orvane Lookup Mic")));
    ASSERT_TRUE(manager.getDeviceID(mic.name()));
    EXPECT_EQ(manager.getDeviceID(mic.name())->id, mic.name());
    EXPECT_FALSE(manager.getDeviceID(QString()));
    EXPECT_FALSE(manager.getDeviceName(QStringLiteral("no_such_device")));
    // Output devices are found by id too.
    EXPECT_TRUE(manager.getDeviceID(QStringLiteral("speakers")));
    // The desktop's default microphone.
    EXPECT_EQ(manager.getDefaultInputDeviceName(), std::optional<QString>(QStringLiteral("Virtual_Microphone")));
}

TEST_F(AudioDevices, HotPlugAnnouncesOnlyAppearances)
{
    ManualScheduler clock;
    AudioDeviceMonitor monitor(nullptr, &clock);
    QSignalSpy spy(&monitor, &AudioDeviceMonitor::audioInputDevicesChanged);
    monitor.startListening();
    monitor.startListening(); // a second start installs nothing more
    // The server tells of changes: nothing wakes the idle engine to ask.
    EXPECT_EQ(clock.pendingCount(), 0);

    // Announcements that name our device (other tests share the server).
    PulseTestSource* mic = nullptr;
    auto ours = [&] {
        int n = 0;
        for (const auto& call : spy) {
            const auto list = call.at(0).value<QList<AudioInputDevice>>();
            for (const auto& d : list)
                n += d.id == mic->name();
        }
        return n;
    };
    // No clock moves: the server's own change events bring the monitor to look.
    auto pollUntil = [&](bool present) {
        ASSERT_TRUE(waitUntil([&] {
            const auto seen = monitor.lastSeen();
            return std::any_of(seen.begin(), seen.end(), [&](const auto& d) { return d.id == mic->name(); }) == present;
        }));
        QCoreApplication::processEvents(); // the announcement is queued to the main thread
    };

    PulseTestSource source(QStringLiteral("Orvane Plug Mic"));
    mic = &source;
    ASSERT_TRUE(source.isLoaded());
    pollUntil(true);
    EXPECT_EQ(ours(), 1);
    const auto announced = spy.last().at(0).value<QList<AudioInputDevice>>();
    EXPECT_TRUE(announced.contains(AudioInputDevice{source.name(), QStringLiteral("Orvane Plug Mic")}));
    EXPECT_FALSE(announced.contains(AudioInputDevice{QString(), QStringLiteral("System Default")}));

    source.unload();
    pollUntil(false);
    EXPECT_EQ(ours(), 1);

    ASSERT_TRUE(source.load());
    pollUntil(true);
    EXPECT_EQ(ours(), 2);

    monitor.stopListening();
    monitor.stopListening();
    EXPECT_EQ(clock.pendingCount(), 0);
    // Stopped: a device that comes now is not announced.
    source.unload();
    ASSERT_TRUE(waitUntil([&] { return !listed(source.name()); }));
    ASSERT_TRUE(source.load());
    ASSERT_TRUE(waitUntil([&] { return listed(source.name()); }));
    QTest::qWait(50);
    EXPECT_EQ(ours(), 2);
}

TEST(AudioDeviceListener, EngineStartAndShutDownDriveTheSharedMonitor)
{
    SilentPill pill;
    SilentIndicator indicator;
    RealEngineServices services(pill, indicator);
    services.startAudioDeviceListener();
    EXPECT_TRUE(AudioDeviceMonitor::shared().isListening());
    services.stopAudioDeviceListener();
    EXPECT_FALSE(AudioDeviceMonitor::shared().isListening());
}

TEST_F(AudioDevices, SystemAggregatesAndVanishingDevicesAreSilent)
{
    // Changes a sound server cannot make (system aggregates), told as it would tell them.
    auto manager = std::make_shared<ListedDevices>();
    ManualScheduler clock;
    AudioDeviceMonitor monitor(manager, &clock);
    QSignalSpy spy(&monitor, &AudioDeviceMonitor::audioInputDevicesChanged);
    monitor.startListening();
    auto told = [&] {
        manager->tellChanged();
        QCoreApplication::processEvents(); // the comparison runs on the main thread
        QCoreApplication::processEvents(); // and so does the announcement
    };

    manager->list.append({QStringLiteral("CADefaultDeviceAggregate-1"), QStringLiteral("x")});
    manager->list.append({QStringLiteral("agg"), QStringLiteral("CADefaultDeviceAggregate-2")});
    told();
    EXPECT_EQ(spy.count(), 0);

    manager->list.append({QStringLiteral("usb"), QStringLiteral("USB Mic")});
    manager->list.append({QStringLiteral("usb2"), QStringLiteral("Second Mic")});
    // A burst of changes is compared once.
    manager->tellChanged();
    told();
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).value<QList<AudioInputDevice>>(),
              (QList<AudioInputDevice>{{QStringLiteral("usb"), QStringLiteral("USB Mic")},
                                       {QStringLiteral("usb2"), QStringLiteral("Second Mic")}}));

    manager->list.removeLast();
    told();
    EXPECT_EQ(spy.count(), 1);

    monitor.stopListening();
    EXPECT_FALSE(manager->isWatched());
}

// With no sound server nothing can tell of a change: the list is asked for
// once a second until a server is there, and no longer.
TEST(AudioDeviceMonitorTest, WithoutAServerTheListIsAskedForUntilChangesArrive)
{
    auto manager = std::make_shared<ListedDevices>();
    manager->arrive = false;
    ManualScheduler clock;
    AudioDeviceMonitor monitor(manager, &clock);
    QSignalSpy spy(&monitor, &AudioDeviceMonitor::audioInputDevicesChanged);
    monitor.startListening();
    EXPECT_EQ(clock.pendingCount(), 1);

    // The first list a server gives is its devices as they are, not a plug.
    manager->list.append({QStringLiteral("usb"), QStringLiteral("USB Mic")});
    clock.advance(AudioDeviceMonitor::kPollInterval);
    QCoreApplication::processEvents();
    ASSERT_EQ(spy.count(), 0);
    EXPECT_EQ(monitor.lastSeen().size(), 2);

    // The server is there: its events take over, the asking stops.
    manager->arrive = true;
    clock.advance(AudioDeviceMonitor::kPollInterval);
    EXPECT_EQ(clock.pendingCount(), 0);
    manager->list.append({QStringLiteral("usb2"), QStringLiteral("Second Mic")});
    manager->tellChanged();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(spy.count(), 1);

    // Lost again (the server says so as a change): the asking starts again.
    manager->arrive = false;
    manager->tellChanged();
    QCoreApplication::processEvents();
    EXPECT_EQ(clock.pendingCount(), 1);
    monitor.stopListening();
    EXPECT_EQ(clock.pendingCount(), 0);
}

// When a server's arrival will be told (its socket is watched for), the list
// is asked for a few times after the start and after each change told
// without a server, and then the monitor waits: an engine without a sound
// server does not wake once a second for ever.
TEST(AudioDeviceMonitorTest, WithAServerToComeTheAskingStopsAfterAFewTries)
{
    auto manager = std::make_shared<ListedDevices>();
    manager->arrive = false;
    manager->tellsArrival = true;
    ManualScheduler clock;
    AudioDeviceMonitor monitor(manager, &clock);
    QSignalSpy spy(&monitor, &AudioDeviceMonitor::audioInputDevicesChanged);
    const auto triesAfter = [&](const char* what) {
        SCOPED_TRACE(what);
        const int before = manager->asked;
        clock.advance(std::chrono::hours(1));
        EXPECT_EQ(manager->asked - before, AudioDeviceMonitor::kPollTries);
        EXPECT_EQ(clock.pendingCount(), 0);
    };
    monitor.startListening();
    triesAfter("the start");

    // The socket appears, told as a change: the server is asked for at once
    // and a few times more, in case it answers only a moment later. Its
    // devices are the server's, not microphones plugged in.
    manager->list.append({QStringLiteral("usb"), QStringLiteral("USB Mic")});
    manager->tellChanged();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(monitor.lastSeen().size(), 2);
    triesAfter("the socket appeared");

    // Connected, then lost: the loss is told, and the same few tries follow.
    manager->arrive = true;
    manager->tellChanged();
    QCoreApplication::processEvents();
    EXPECT_EQ(clock.pendingCount(), 0);
    manager->arrive = false;
    manager->tellChanged();
    QCoreApplication::processEvents();
    triesAfter("the server was lost");
    monitor.stopListening();
}

// The server's devices arriving (after the engine's start, or after the
// server's restart) are not microphones plugged in: no suggestion to switch,
// but the list is told as changed so the pill's microphone name follows.
// A microphone plugged in afterwards is announced as before.
TEST(AudioDeviceMonitorTest, TheServersDevicesArrivingAreNoPlug)
{
    struct Case {
        const char* name;
        bool connectedAtStart;
        QList<AudioInputDevice> atStart;
    };
    const AudioInputDevice systemDefault{QString(), QStringLiteral("System Default")};
    const AudioInputDevice webcam{QStringLiteral("webcam"), QStringLiteral("Webcam Mic")};
    const AudioInputDevice headset{QStringLiteral("headset"), QStringLiteral("USB Headset")};
    for (const Case& c : {Case{"the engine starts before the connection is made", false, {systemDefault}},
                          Case{"the server restarts", true, {systemDefault, webcam}}}) {
        SCOPED_TRACE(c.name);
        auto manager = std::make_shared<ListedDevices>();
        manager->arrive = c.connectedAtStart;
        manager->tellsArrival = true;
        manager->list = c.atStart;
        ManualScheduler clock;
        AudioDeviceMonitor monitor(manager, &clock);
        QSignalSpy announced(&monitor, &AudioDeviceMonitor::audioInputDevicesChanged);
        QSignalSpy listChanged(&monitor, &AudioDeviceMonitor::inputListChanged);
        monitor.startListening();
        const auto tell = [&](bool connected, QList<AudioInputDevice> list) {
            manager->arrive = connected;
            manager->list = std::move(list);
            manager->tellChanged();
            QCoreApplication::processEvents();
            QCoreApplication::processEvents();
        };
        if (c.connectedAtStart)
            tell(false, {systemDefault}); // lost: a list without a server is the default alone
        tell(true, {systemDefault, webcam});
        EXPECT_EQ(announced.count(), 0);
        EXPECT_GE(listChanged.count(), 1);
        EXPECT_EQ(monitor.lastSeen(), (QList<AudioInputDevice>{systemDefault, webcam}));

        tell(true, {systemDefault, webcam, headset});
        ASSERT_EQ(announced.count(), 1);
        EXPECT_EQ(announced.at(0).at(0).value<QList<AudioInputDevice>>(), QList<AudioInputDevice>{headset});
        monitor.stopListening();
    }
}

} // namespace
