// Ejecting a removable volume through the disk service: the volume mounted at
// the given place is unmounted and its medium ejected (an image file is
// detached); nothing else is touched.

#include "platform/dbus/UDisksVolumeEjector.h"
#include "support/FakeUDisks.h"
#include "support/PrivateBus.h"
#include "support/QtTestPrinters.h"

#include <gtest/gtest.h>

namespace {

// Fixture with five fake volumes. On drive Stick, sdb1 is mounted and sdb2 is not. On drive Disk,
// sdc1 and sdc2 are both mounted. loop0 has no drive, and its final flag is set; the
// DetachesAMountedImageFile test shows it is deleted instead of ejected.
class UDisksVolumeEjectorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(bus.isRunning());
        // The service and the client use separate named connections to the private bus, so the
        // ejector reaches the fake only through bus calls.
        udisks = std::make_unique<FakeUDisks>(QDBusConnection::connectToBus(bus.address(), QStringLiteral("udisks-service")));
        udisks->addVolume({QStringLiteral("block_devices/sdb1"), QStringLiteral("drives/Stick"), {QStringLiteral("/media/ann/ORVANE")}});
        udisks->addVolume({QStringLiteral("block_devices/sdb2"), QStringLiteral("drives/Stick"), {}});
        udisks->addVolume({QStringLiteral("block_devices/sdc1"), QStringLiteral("drives/Disk"), {QStringLiteral("/media/ann/DATA")}});
        udisks->addVolume({QStringLiteral("block_devices/sdc2"), QStringLiteral("drives/Disk"), {QStringLiteral("/media/ann/MORE")}});
        udisks->addVolume({QStringLiteral("block_devices/loop0"), QString(), {QStringLiteral("/run/media/ann/Orvane")}, true});
    }
    void TearDown() override
    {
        // The fake is destroyed before its connection is dropped, and both connections are dropped
        // so the next test can reconnect under the same names.
        udisks.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("udisks-service"));
        QDBusConnection::disconnectFromBus(QStringLiteral("udisks-client"));
    }
    // Each call builds a new ejector. nullopt means success; otherwise the string describes what
    // failed.
    std::optional<QString> eject(const QString& mountPoint)
    {
        UDisksVolumeEjector ejector(QDBusConnection::connectToBus(bus.address(), QStringLiteral("udisks-client")));
        return ejector.unmountAndEject(mountPoint);
    }

    PrivateBus bus;
    std::unique_ptr<FakeUDisks> udisks;
};

TEST_F(UDisksVolumeEjectorTest, UnmountsTheVolumeThenEjectsItsMediumOnly)
{
    // The trailing slash still matches "/media/ann/ORVANE". sdb2 is not mounted, so after the
    // unmount the whole drive is ejected.
    EXPECT_EQ(eject(QStringLiteral("/media/ann/ORVANE/")), std::nullopt);
    EXPECT_EQ(udisks->calls(), (QStringList{QStringLiteral("Unmount block_devices/sdb1"), QStringLiteral("Eject drives/Stick")}));
}

TEST_F(UDisksVolumeEjectorTest, DetachesAMountedImageFile)
{
    EXPECT_EQ(eject(QStringLiteral("/run/media/ann/Orvane")), std::nullopt);
    // An image volume has no drive to eject, so it is deleted instead.
    EXPECT_EQ(udisks->calls(), (QStringList{QStringLiteral("Unmount block_devices/loop0"), QStringLiteral("Delete block_devices/loop0")}));
}

TEST_F(UDisksVolumeEjectorTest, LeavesAMediumWhoseOtherVolumeIsStillInUse)
{
    EXPECT_EQ(eject(QStringLiteral("/media/ann/DATA")), std::nullopt);
    // sdc2 is still mounted, so the drive Disk is left in place.
    EXPECT_EQ(udisks->calls(), QStringList{QStringLiteral("Unmount block_devices/sdc1")});
}

TEST_F(UDisksVolumeEjectorTest, ReportsWhatCouldNotBeDoneAndEjectsNothing)
{
    // Mount points must match whole: "ORVANE-OLD" must not match "ORVANE" as a prefix.
    const auto notMounted = eject(QStringLiteral("/media/ann/ORVANE-OLD"));
    ASSERT_TRUE(notMounted);
    EXPECT_EQ(*notMounted, QStringLiteral("no volume is mounted at /media/ann/ORVANE-OLD"));
    EXPECT_TRUE(udisks->calls().isEmpty());

    // The busy error text is passed through unchanged, and once the unmount fails no Eject is
    // attempted.
    udisks->makeBusy(QStringLiteral("block_devices/sdb1"));
    const auto busy = eject(QStringLiteral("/media/ann/ORVANE"));
    ASSERT_TRUE(busy);
    EXPECT_EQ(*busy, QStringLiteral("Error unmounting: target is busy"));
    EXPECT_EQ(udisks->calls(), QStringList{QStringLiteral("Unmount block_devices/sdb1")});

    // With the fake gone, nothing answers on the bus. Any error string counts as a pass here.
    udisks.reset();
    EXPECT_TRUE(eject(QStringLiteral("/media/ann/ORVANE"))); // no disk service at all
}

} // namespace
