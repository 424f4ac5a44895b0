// Microphone advice against the test desktop's sound server: a microphone
// plugged in while the controller is idle is named on the indicator, a
// built-in one is not, nor one plugged in while recording or while the user
// has chosen a device; the start-up log line names the device in use.

#include "Core/Dictation/RecordingController.h"
#include "Core/Recording/MicrophoneAdvisor.h"
#include "Helpers/Devices/AudioDeviceMonitor.h"
#include "Helpers/Settings/AppSettings.h"
#include "support/ControllerTestDoubles.h"
#include "support/LogTail.h"
#include "support/PulseTestSource.h"
#include "support/SilentMenuBar.h"
#include "support/WaitUntil.h"
#include "platform/SoundServer.h"

#include <gtest/gtest.h>

namespace {

class MicrophoneAdviceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!PulseTestSource::serverAvailable())
            GTEST_SKIP() << "no sound server (run inside scripts/desktop-session.sh)";
        // Points the proxy base at a loopback address, so the controller built by each test has a
        // proxy URL and reaches no outside host.
        qputenv("ORVANE_PROXY_BASE", "http://127.0.0.1:9");
        // Clears any chosen device so each test starts on the default input, as the start-log case
        // with an empty UID expects.
        AppSettings::shared().setAudioInputDeviceUID(QString());
    }
    void TearDown() override
    {
        // The controller goes before the monitor because its parts were given the monitor's raw
        // pointer.
        controller.reset();
        monitor.reset();
        AppSettings::shared().setAudioInputDeviceUID(QString());
    }

    void makeController(std::shared_ptr<AudioDeviceManager> devices = {})
    {
        controller.reset();
        // The cast is null when no list was passed or it is not a ListedDevices; those tests run
        // against the real sound server, and a non-null result makes poll() drive the list by
        // hand.
        m_listed = std::dynamic_pointer_cast<ListedDevices>(devices);
        // As in the engine, whose start connects to the sound server on a side
        // thread first: the devices there then are no plug.
        if (!m_listed)
            ASSERT_TRUE(waitUntil([] { return SoundServer::shared().connect(); }));
        // The monitor is built before the controller because the parts carry its pointer, and
        // listening starts only once the controller holds it.
        monitor = std::make_unique<AudioDeviceMonitor>(devices, &doubles.clock);
        RecordingController::Parts parts;
        parts.deviceMonitor = monitor.get();
        parts.deviceManager = devices;
        controller = doubles.makeController(std::move(parts));
        monitor->startListening();
    }

    // Plugs in a microphone and lets the monitor's poll see it.
    std::unique_ptr<PulseTestSource> plugIn(const QString& description)
    {
        // The source is returned to the caller, and each test keeps it in a local until the test
        // ends.
        auto source = std::make_unique<PulseTestSource>(description);
        EXPECT_TRUE(source->isLoaded());
        // Waits until a fresh manager lists the new source by name, so the later poll compares
        // against a list that already holds it.
        EXPECT_TRUE(waitUntil([&] {
            for (const auto& d : AudioDeviceManager().currentInputDevices())
                if (d.id == source->name())
                    return true;
            return false;
        }));
        poll();
        return source;
    }
    // Lets the monitor compare the list as it stands: the sound server tells
    // it of its own changes; a test's list is told here.
    void poll()
    {
        if (m_listed)
            m_listed->tellChanged();
        // For a test list the monitor's own ListedDevices is compared; otherwise a fresh manager
        // reads what the sound server reports now.
        const auto manager = m_listed ? std::shared_ptr<AudioDeviceManager>(m_listed) : std::make_shared<AudioDeviceManager>();
        // Returns only when the monitor's last seen list equals the current one, so every change
        // has reached it before any check.
        EXPECT_TRUE(waitUntil([&] { return monitor->lastSeen() == manager->currentInputDevices(); }));
        QCoreApplication::processEvents(); // the announcement is queued to the main thread
    }
    // Only the indicator's suggestion calls are kept, with the device name after the colon.
    QStringList suggestions() const { return doubles.journal.calls.filter(QStringLiteral("indicator.showMicSuggestion:")); }

    ControllerTestDoubles doubles;
    std::unique_ptr<AudioDeviceMonitor> monitor;
    std::shared_ptr<ListedDevices> m_listed;
    std::unique_ptr<RecordingController> controller;
};

TEST_F(MicrophoneAdviceTest, AnExternalMicrophonePluggedInWhileIdleIsNamedABuiltInOneIsNot)
{
    makeController();
    LogTail log;
    const auto headset = plugIn(QStringLiteral("USB Headset Microphone"));
    EXPECT_EQ(suggestions(), QStringList{QStringLiteral("indicator.showMicSuggestion:USB Headset Microphone")});
    EXPECT_TRUE(log.messages().contains(QStringLiteral("[PIPE] New external mic detected: USB Headset Microphone")));

    // Cleared so the built-in plug is judged only by the calls it causes itself.
    doubles.journal.calls.clear();
    const auto internal = plugIn(QStringLiteral("Built-in Audio Analog Stereo"));
    EXPECT_TRUE(suggestions().isEmpty());
}

TEST_F(MicrophoneAdviceTest, NothingIsSaidWhileRecordingNorLaterForThatDevice)
{
    makeController();
    // The plug comes while recording, so the advice is held back.
    controller->startRecording();
    ASSERT_EQ(controller->state(), RecordingState::recording);
    const auto podcast = plugIn(QStringLiteral("Podcast Mic"));
    controller->cancelRecording();
    ASSERT_EQ(controller->state(), RecordingState::idle);
    // After the cancel the list is unchanged, so this poll finds nothing new and the device is
    // never named later.
    poll();
    EXPECT_TRUE(suggestions().isEmpty());
}

TEST_F(MicrophoneAdviceTest, WithAChosenDeviceNoNewOneIsAnnounced)
{
    makeController();
    // The UID is set after the controller starts, so the check is made at plug time, not at start.
    AppSettings::shared().setAudioInputDeviceUID(QStringLiteral("some.chosen.source"));
    const auto headset = plugIn(QStringLiteral("USB Headset Microphone"));
    EXPECT_TRUE(suggestions().isEmpty());
}

TEST_F(MicrophoneAdviceTest, OnlyTheFirstNewDeviceOfAnAnnouncementCounts)
{
    auto devices = std::make_shared<ListedDevices>();
    makeController(devices);
    // Both devices arrive in one change; the first is a built-in, so the USB Mic after it is not
    // named either.
    devices->list << AudioInputDevice{QStringLiteral("a"), QStringLiteral("MacBook Pro Microphone")}
                  << AudioInputDevice{QStringLiteral("b"), QStringLiteral("USB Mic")};
    poll();
    EXPECT_TRUE(suggestions().isEmpty());
}

TEST_F(MicrophoneAdviceTest, TheStartLogNamesTheDeviceInUse)
{
    const auto chosen = std::make_unique<PulseTestSource>(QStringLiteral("Desk Mic"));
    ASSERT_TRUE(chosen->isLoaded());
    ASSERT_TRUE(waitUntil([&] { return AudioDeviceManager().getDeviceName(chosen->name()).has_value(); }));
    const struct {
        QString uid;
        QString line;
    } cases[] = {
        {QString(), QStringLiteral("Audio input device: Virtual_Microphone (system default)")},
        {chosen->name(), QStringLiteral("Audio input device: Desk Mic (UID: ") + chosen->name() + QLatin1Char(')')},
        {QStringLiteral("unplugged.source"), QStringLiteral("Audio input device UID not found: unplugged.source")},
    };
    for (const auto& c : cases) {
        // The UID is set before the controller is made, so its start line reflects it; the log
        // tail is also opened before the controller.
        AppSettings::shared().setAudioInputDeviceUID(c.uid);
        LogTail log;
        // Each pass replaces the controller and the monitor, so one case's start log cannot reach
        // the next.
        makeController();
        EXPECT_TRUE(log.messages().contains(c.line)) << log.text().toStdString();
    }
}

TEST(MicrophoneSuggestion, NamesAnotherExternalMicrophoneNeverTheOneInUseOrABuiltInOne)
{
    auto devices = std::make_shared<ListedDevices>();
    SilentIndicator indicator;
    // The advisor is used without any controller: it reads the list, the shared settings and the
    // default name each time it is asked.
    MicrophoneAdvisor advisor(devices, AppSettings::shared(), indicator);
    const AudioInputDevice builtIn{QStringLiteral("pci.analog"), QStringLiteral("Built-In Audio Analog Stereo")};
    const AudioInputDevice macbook{QStringLiteral("mb"), QStringLiteral("MACBOOK Microphone")};
    const AudioInputDevice usb{QStringLiteral("usb"), QStringLiteral("USB Mic")};
    const AudioInputDevice headset{QStringLiteral("bt"), QStringLiteral("Headset")};
    const struct {
        const char* name;
        QList<AudioInputDevice> connected;
        QString chosen;
        QString defaultInput;
        std::optional<QString> inUse;
        std::optional<QString> suggestion;
    } cases[] = {
        {"chosen skipped", {builtIn, usb, headset}, QStringLiteral("usb"), QStringLiteral("USB Mic"), std::nullopt, QStringLiteral("Headset")},
        {"built-ins never", {builtIn, macbook, usb}, QStringLiteral("usb"), QStringLiteral("USB Mic"), std::nullopt, std::nullopt},
        // Relying on the default, the default device is the one that heard nothing.
        {"default in use", {builtIn, usb}, QString(), QStringLiteral("USB Mic"), std::nullopt, std::nullopt},
        {"default in use, another", {builtIn, usb, headset}, QString(), QStringLiteral("USB Mic"), std::nullopt, QStringLiteral("Headset")},
        {"default elsewhere", {builtIn, usb}, QString(), QStringLiteral("Built-In Audio Analog Stereo"), std::nullopt, QStringLiteral("USB Mic")},
        // The recorder's device, when it says one, is in use whatever the setting.
        {"recorder's device", {builtIn, usb, headset}, QStringLiteral("gone"), QStringLiteral("Built-In Audio Analog Stereo"), QStringLiteral("USB Mic"), QStringLiteral("Headset")},
        {"nothing else", {builtIn}, QString(), QStringLiteral("Built-In Audio Analog Stereo"), std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case puts a "System Default" entry with an empty id first; it is never suggested,
        // as the "nothing else" case shows.
        devices->list = QList<AudioInputDevice>{{QString(), QStringLiteral("System Default")}} + c.connected;
        devices->defaultName = c.defaultInput;
        AppSettings::shared().setAudioInputDeviceUID(c.chosen);
        // Worked case "chosen skipped": the built-in is excluded, usb is the chosen UID, so
        // Headset is suggested. In "recorder's device" the chosen UID "gone" is ignored and usb,
        // named by the recorder, is in use.
        EXPECT_EQ(advisor.suggestAlternativeMic(c.inUse), c.suggestion);
    }
    // The settings are shared across tests, so the chosen UID is cleared here.
    AppSettings::shared().setAudioInputDeviceUID(QString());
}

} // namespace
