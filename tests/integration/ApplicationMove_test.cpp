// The real launcher started from a removable volume (a folder given as the
// volume root; the disk service is a fake on the test's own system bus): it
// asks, moves itself into the install place, ejects the volume and starts the
// moved copy; over an older copy; into a read-only install place it says why
// and carries on from the volume, leaving the installed copy as it was.

#include "support/BundleTree.h"
#include "support/FakeUDisks.h"
#include "support/LauncherDesktop.h"
#include "support/PrivateBus.h"
#include "support/QtTestPrinters.h"
#include "support/TreeListing.h"
#include "support/WaitUntil.h"
#include "support/X11Windows.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <X11/keysym.h>

namespace {

// The alert is found by this exact window title, so it must match the question the launcher shows
// word for word.
const QString kMoveQuestion = QStringLiteral("Move Orvane to ~/.local/opt?");

class ApplicationMoveTest : public ::testing::Test {
protected:
    // The bundle is installed inside the volume root given to the launcher, so a start from
    // onVolume counts as a start from a removable volume.
    void SetUp() override
    {
        ASSERT_TRUE(desktop.isReady());
        ASSERT_TRUE(systemBus.isRunning());
        volumeRoot = desktop.home() + QStringLiteral("/media/ann");
        volume = volumeRoot + QStringLiteral("/Orvane");
        onVolume = desktop.install(volume);
        destination = desktop.installRoot() + QStringLiteral("/Orvane.app");
        desktop.setEnvironment(QStringLiteral("ORVANE_VOLUME_ROOTS"), volumeRoot);
        desktop.setEnvironment(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), systemBus.address());
        // The fake disk service gets its own named connection to the private system bus; TearDown
        // drops the object first, then closes that connection by name.
        udisks = std::make_unique<FakeUDisks>(QDBusConnection::connectToBus(systemBus.address(), QStringLiteral("fake-udisks")));
        udisks->addVolume({QStringLiteral("block_devices/sdb1"), QStringLiteral("drives/Stick"),
                           {QFileInfo(volume).canonicalFilePath()}});
        udisks->addVolume({QStringLiteral("block_devices/sdc1"), QStringLiteral("drives/Other"), {QStringLiteral("/media/ann/OTHER")}});
    }
    void TearDown() override
    {
        udisks.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-udisks"));
    }
    // Returns the alert's window id, or 0 when no window of that title came up in time; a key is
    // pressed only when one did, so callers assert a nonzero id.
    unsigned long answer(const QString& alertTitle, unsigned long keysym)
    {
        const unsigned long alert = windows.waitFor(alertTitle);
        if (alert)
            windows.pressKey(alert, keysym);
        return alert;
    }

    LauncherDesktop desktop;
    PrivateBus systemBus;
    // Built from desktop.display(): desktop is declared above, so it is constructed first and its
    // display already exists here.
    X11Windows windows{desktop.display()};
    std::unique_ptr<FakeUDisks> udisks;
    // Filled in SetUp: onVolume is the bundle as installed on the volume, and destination is where
    // a move must put it.
    QString volumeRoot, volume, onVolume, destination;
};

TEST_F(ApplicationMoveTest, MovesIntoTheInstallPlaceEjectsTheVolumeAndStartsTheMovedCopy)
{
    LauncherRun fromVolume(desktop, onVolume);
    ASSERT_TRUE(fromVolume.start());
    ASSERT_NE(answer(kMoveQuestion, XK_Return), 0u) << fromVolume.output().toStdString();
    ASSERT_TRUE(fromVolume.waitForExit()) << fromVolume.output().toStdString();
    EXPECT_EQ(fromVolume.exitCode(), 0);

    EXPECT_EQ(treeListing(destination), treeListing(onVolume));
    EXPECT_EQ(folderEntries(desktop.installRoot()), QStringList{QStringLiteral("Orvane.app")});
    const QStringList calls = udisks->calls();
    ASSERT_GE(calls.size(), 2);
    // The volume holding the bundle is unmounted before its drive is ejected, and these are the
    // first two calls to the service.
    EXPECT_EQ(calls.mid(0, 2), (QStringList{QStringLiteral("Unmount block_devices/sdb1"), QStringLiteral("Eject drives/Stick")}));
    for (const QString& call : calls)
        EXPECT_FALSE(call.contains(QStringLiteral("sdc1")) || call.contains(QStringLiteral("Other"))) << call.toStdString();

    // The moved copy runs and, on its first start, shows the onboarding.
    const unsigned long window = windows.waitFor(QStringLiteral("Orvane"));
    ASSERT_NE(window, 0u);
    const qint64 moved = windows.pid(window);
    EXPECT_EQ(LauncherDesktop::executableOf(moved), QFileInfo(BundleTree::launcherExecutable(destination)).canonicalFilePath());
    windows.requestClose(window);
    // The moved process counts as gone once its /proc exe link has vanished or no longer resolves.
    EXPECT_TRUE(waitUntil([&] { return !QFileInfo::exists(QStringLiteral("/proc/%1/exe").arg(moved)) || LauncherDesktop::executableOf(moved).isEmpty(); }, 10000));
}

TEST_F(ApplicationMoveTest, ReplacesAnOlderInstalledCopy)
{
    // The older copy has a file the new one lacks; the equal listings below show the old tree was
    // replaced, not merged over.
    const QString older = BundleTree::make(desktop.installRoot(), {.engineScript = QStringLiteral("echo old\n")});
    QFile marker(older + QStringLiteral("/Contents/OnlyInTheOldCopy"));
    ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    marker.close();

    LauncherRun fromVolume(desktop, onVolume);
    ASSERT_TRUE(fromVolume.start());
    ASSERT_NE(answer(kMoveQuestion, XK_Return), 0u);
    ASSERT_TRUE(fromVolume.waitForExit());
    EXPECT_EQ(treeListing(destination), treeListing(onVolume));
    EXPECT_EQ(folderEntries(desktop.installRoot()), QStringList{QStringLiteral("Orvane.app")});
    const unsigned long window = windows.waitFor(QStringLiteral("Orvane"));
    ASSERT_NE(window, 0u);
    windows.requestClose(window);
}

TEST_F(ApplicationMoveTest, AReadOnlyInstallPlaceKeepsTheInstalledCopyAndTheStartUpGoesOnFromTheVolume)
{
    const QString older = BundleTree::make(desktop.installRoot(), {.engineScript = QStringLiteral("echo old\n")});
    const QStringList before = treeListing(older);
    // Without write permission on the install place, the move has to fail.
    ASSERT_TRUE(QFile::setPermissions(desktop.installRoot(), QFileDevice::ReadOwner | QFileDevice::ExeOwner
                                                                 | QFileDevice::ReadGroup | QFileDevice::ExeGroup));

    LauncherRun fromVolume(desktop, onVolume);
    fromVolume.enforceFilePermissions();
    ASSERT_TRUE(fromVolume.start());
    ASSERT_NE(answer(kMoveQuestion, XK_Return), 0u);
    // Return dismisses the failure alert; after that the launcher goes on from the volume.
    ASSERT_NE(answer(QStringLiteral("Couldn't move Orvane"), XK_Return), 0u) << fromVolume.output().toStdString();

    // The launcher carries on where it is: the onboarding, from the volume.
    const unsigned long window = windows.waitFor(QStringLiteral("Orvane"));
    ASSERT_NE(window, 0u);
    // The onboarding window belongs to the process started from the volume, so no other copy was
    // launched.
    EXPECT_EQ(windows.pid(window), fromVolume.pid());
    QFile::setPermissions(desktop.installRoot(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_EQ(treeListing(older), before);
    EXPECT_EQ(folderEntries(desktop.installRoot()), QStringList{QStringLiteral("Orvane.app")});
    // A failed move ejects nothing, because the running copy still lives on the volume.
    EXPECT_TRUE(udisks->calls().isEmpty()); // nothing ejected under the running copy

    windows.requestClose(window);
    ASSERT_TRUE(fromVolume.waitForExit());
}

TEST_F(ApplicationMoveTest, DecliningQuitsWithoutCopyingAnything)
{
    LauncherRun fromVolume(desktop, onVolume);
    ASSERT_TRUE(fromVolume.start());
    // Escape declines the move.
    ASSERT_NE(answer(kMoveQuestion, XK_Escape), 0u);
    ASSERT_TRUE(fromVolume.waitForExit());
    EXPECT_EQ(fromVolume.exitCode(), 0);
    // Passes whether the install place was never created or was left empty.
    EXPECT_FALSE(QFileInfo::exists(desktop.installRoot()) && !folderEntries(desktop.installRoot()).isEmpty());
    EXPECT_TRUE(udisks->calls().isEmpty());
}

} // namespace
