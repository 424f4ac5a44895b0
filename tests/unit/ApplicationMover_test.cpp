// Installing from a removable volume: the alert, the copy into a temporary
// sibling swapped in by rename (an older copy goes only after the swap, a
// failed copy changes nothing installed), the eject, the start of the moved
// copy, and the eject of an installer volume left mounted.

#include "launcher/App/ApplicationMover.h"
#include "support/BundleTree.h"
#include "support/FilePermissions.h"
#include "support/LauncherFakes.h"
#include "support/QtTestPrinters.h"
#include "support/TreeListing.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>


namespace {

// What the failed move tells the user to do instead.
const QString kHowToInstall = QStringLiteral(
    "Install it with \"bash scripts/install-and-run.sh\" in Orvane's source folder, or copy Orvane.app into ~/.local/opt yourself.");

// Each test gets a fresh temporary tree holding a removable-volume root with a bundle one folder
// below it, an empty install root, and HOME pointed inside the tree. The fakes record every alert,
// eject and start, so each test can check exactly what the mover did.
class ApplicationMoverTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // volumeRoot is the only path handed to RemovableVolumes, so a bundle counts as started
        // from a volume only when it lies under it. The bundle sits one folder lower, at volume,
        // and that folder is what the ejector is expected to receive.
        volumeRoot = temp.path() + QStringLiteral("/media/ann");
        volume = volumeRoot + QStringLiteral("/Orvane");
        installRoot = temp.path() + QStringLiteral("/home/ann/.local/opt");
        // The alerts name the install place with the home folder written "~".
        savedHome = qgetenv("HOME");
        // installRoot lies under this HOME, which is what makes the question name the install
        // place in its "~" form. qputenv changes the whole process, so TearDown puts the saved
        // value back.
        qputenv("HOME", (temp.path() + QStringLiteral("/home/ann")).toUtf8());
        QDir().mkpath(volume);
        QDir().mkpath(installRoot);
        // The engine script here differs from the "echo old" of the older copies made by later
        // tests, so a tree comparison can tell which copy ended up installed.
        source = BundleTree::make(volume, {.engineScript = QStringLiteral("echo engine\n")});
        // What a real bundle holds beyond plain files: a relative link and a read-only file.
        QFile::link(QStringLiteral("MacOS/Orvane"), source + QStringLiteral("/Contents/LinkToLauncher"));
        QFile readOnly(source + QStringLiteral("/Contents/Readonly.txt"));
        readOnly.open(QIODevice::WriteOnly);
        readOnly.write("keep");
        readOnly.close();
        // Permissions are narrowed only after the write, because the file must be writable while
        // it is filled. The failed-copy test later removes even read access.
        readOnly.setPermissions(QFileDevice::ReadOwner | QFileDevice::ReadGroup);
    }

    void TearDown() override { qputenv("HOME", savedHome); }

    // Returns a new mover on each call, but all of them share this fixture's ejector, alerts,
    // opened list and openResult. The start callback records the path it was asked to start and
    // returns openResult.
    ApplicationMover mover(const QString& bundle)
    {
        return ApplicationMover({bundle, installRoot, RemovableVolumes({volumeRoot}), ejector, alerts,
                                 [this](const QString& moved) {
                                     opened << moved;
                                     return openResult;
                                 }});
    }

    QTemporaryDir temp;
    QByteArray savedHome;
    QString volumeRoot, volume, installRoot, source;
    RecordingEjector ejector;
    RecordingAlerts alerts;
    QStringList opened;
    // By default the start reports a value and an empty error text. The start-failure test
    // replaces it with nullopt and a message.
    DetachedProcess::Start openResult{4242, QString()};
};

// A bundle already inside the install root is not under volumeRoot. The mover returns false and
// shows, starts and ejects nothing.
TEST_F(ApplicationMoverTest, StaysQuietWhenNotStartedFromAVolume)
{
    const QString installed = BundleTree::make(installRoot);
    EXPECT_FALSE(mover(installed).moveToApplicationsIfNeeded());
    EXPECT_TRUE(alerts.shown.isEmpty());
    EXPECT_TRUE(opened.isEmpty());
}

TEST_F(ApplicationMoverTest, AsksFirstAndQuitsWithoutCopyingWhenTheUserDeclines)
{
    // Answer 1 picks the second button, "Quit". The fixture's default answer picks the move, as
    // the next tests rely on.
    alerts.answer = 1;
    // true here means this process quits even though nothing was copied.
    EXPECT_TRUE(mover(source).moveToApplicationsIfNeeded());
    ASSERT_EQ(alerts.shown.size(), 1);
    EXPECT_EQ(alerts.shown[0].style, AlertPresenter::Style::informational);
    EXPECT_EQ(alerts.shown[0].message, QStringLiteral("Move Orvane to ~/.local/opt?"));
    EXPECT_EQ(alerts.shown[0].informative,
              QStringLiteral("Orvane runs from your home folder's applications (~/.local/opt), not from a removable drive. Move it now?"));
    EXPECT_EQ(alerts.shown[0].buttons, (QStringList{QStringLiteral("Move Orvane"), QStringLiteral("Quit")}));
    // Elsewhere than under the home folder, the whole path.
    qputenv("HOME", (temp.path() + QStringLiteral("/home/bob")).toUtf8());
    alerts.shown.clear();
    EXPECT_TRUE(mover(source).moveToApplicationsIfNeeded());
    ASSERT_EQ(alerts.shown.size(), 1);
    EXPECT_EQ(alerts.shown[0].message, QStringLiteral("Move Orvane to %1?").arg(installRoot));
    // Declining must leave the install root empty, with nothing started or ejected.
    EXPECT_TRUE(folderEntries(installRoot).isEmpty());
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_TRUE(ejector.ejected.isEmpty());
}

TEST_F(ApplicationMoverTest, MovesAFreshCopyEjectsItsVolumeAndStartsTheCopy)
{
    EXPECT_TRUE(mover(source).moveToApplicationsIfNeeded());
    const QString destination = installRoot + QStringLiteral("/Orvane.app");
    // The copy must match the source entry for entry, including the link and the read-only file.
    EXPECT_EQ(treeListing(destination), treeListing(source));
    // Only the final bundle folder remains, so the temporary sibling is gone after the rename.
    EXPECT_EQ(folderEntries(installRoot), QStringList{QStringLiteral("Orvane.app")});
    // The folder holding the bundle is ejected, not the volume root above it.
    EXPECT_EQ(ejector.ejected, QStringList{volume});
    EXPECT_EQ(opened, QStringList{destination});
    // Only the question was shown; a successful move adds no second alert.
    EXPECT_EQ(alerts.shown.size(), 1);
}

TEST_F(ApplicationMoverTest, ReplacesAnOlderCopyOnlyAfterTheNewOneIsComplete)
{
    // The older copy carries a file that the source lacks.
    const QString older = BundleTree::make(installRoot, {.engineScript = QStringLiteral("echo old\n")});
    QFile marker(older + QStringLiteral("/Contents/OnlyInOld"));
    marker.open(QIODevice::WriteOnly);
    marker.close();

    EXPECT_TRUE(mover(source).moveToApplicationsIfNeeded());
    // The old path now matches the source exactly and the marker is gone, so the new tree replaced
    // the old one rather than being merged into it.
    EXPECT_EQ(treeListing(older), treeListing(source));
    EXPECT_EQ(folderEntries(installRoot), QStringList{QStringLiteral("Orvane.app")});
}

TEST_F(ApplicationMoverTest, FailedCopyLeavesTheInstalledCopyAndSaysWhy)
{
    // Both failure cases run against this same older copy, and it must survive each of them
    // unchanged.
    const QString older = BundleTree::make(installRoot, {.engineScript = QStringLiteral("echo old\n")});
    const QStringList before = treeListing(older);
    const struct {
        const char* name;
        std::function<void()> breakIt;
        const char* reasonFragment;
    } cases[] = {
        // Half-way: a file deep in the bundle cannot be read.
        {"unreadable file", [&] { QFile::setPermissions(source + QStringLiteral("/Contents/Readonly.txt"), {}); },
         "Readonly.txt"},
        // The install place itself takes nothing.
        {"read-only install place",
         [&] { QFile::setPermissions(installRoot, QFileDevice::ReadOwner | QFileDevice::ExeOwner); }, "Cannot write to"},
    };
    // Each case breaks one thing and runs the move. It then restores the permissions before
    // checking, so the listings can read every file and the next case starts from a tree that can
    // be copied.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.breakIt();
        alerts.shown.clear();
        opened.clear();
        {
            // Held only for the duration of the move call.
            FilePermissions::Enforced enforced;
            EXPECT_FALSE(mover(source).moveToApplicationsIfNeeded());
        }
        QFile::setPermissions(installRoot, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QFile::setPermissions(source + QStringLiteral("/Contents/Readonly.txt"), QFileDevice::ReadOwner);

        EXPECT_EQ(treeListing(older), before);
        EXPECT_EQ(folderEntries(installRoot), QStringList{QStringLiteral("Orvane.app")});
        EXPECT_TRUE(opened.isEmpty());
        // There are two alerts: the question, then the failure report.
        ASSERT_EQ(alerts.shown.size(), 2);
        EXPECT_EQ(alerts.shown[1].message, QStringLiteral("Couldn't move Orvane"));
        // The informative text starts with the install instructions and a newline, and the reason
        // follows; that reason names the unreadable file or says "Cannot write to".
        EXPECT_TRUE(alerts.shown[1].informative.startsWith(kHowToInstall + QLatin1Char('\n')))
            << alerts.shown[1].informative.toStdString();
        EXPECT_TRUE(alerts.shown[1].informative.contains(QLatin1String(c.reasonFragment)))
            << alerts.shown[1].informative.toStdString();
        EXPECT_EQ(alerts.shown[1].buttons, QStringList{QStringLiteral("OK")});
    }
}

TEST_F(ApplicationMoverTest, ACopyThatCannotBeStartedIsReportedAndTheStartUpGoesOn)
{
    // With nullopt the start fails. The mover returns false so the start-up goes on from the
    // volume, and the error text follows the instructions on a new line.
    openResult = {std::nullopt, QStringLiteral("No such file or directory")};
    EXPECT_FALSE(mover(source).moveToApplicationsIfNeeded());
    ASSERT_EQ(alerts.shown.size(), 2);
    EXPECT_EQ(alerts.shown[1].informative,
              kHowToInstall + QStringLiteral("\nNo such file or directory"));
}

TEST_F(ApplicationMoverTest, TheBundleNameNeverLeadsOutOfTheInstallPlace)
{
    // A name that climbs out with "..", holds a slash, or is empty falls back to the default
    // bundle name inside installRoot. A plain name with a space is kept as it is.
    for (const QString& name : {QStringLiteral("../../escape"), QStringLiteral(".."), QStringLiteral("a/b"), QString()}) {
        BundleTree::writeInfoPlist(source, QStringLiteral("com.kestrelworks.orvane"), name, QStringLiteral("Orvane"));
        EXPECT_EQ(mover(source).destinationPath(), installRoot + QStringLiteral("/Orvane.app")) << name.toStdString();
    }
    BundleTree::writeInfoPlist(source, QStringLiteral("com.kestrelworks.orvane"), QStringLiteral("Orvane Beta"), QStringLiteral("Orvane"));
    EXPECT_EQ(mover(source).destinationPath(), installRoot + QStringLiteral("/Orvane Beta.app"));
}

TEST_F(ApplicationMoverTest, EjectsAnInstallerVolumeLeftMountedButNeverTheOneItRunsFrom)
{
    const QString installed = BundleTree::make(installRoot);
    // Started from the installed copy, the mover finds the bundle still on the volume and ejects
    // its folder.
    mover(installed).ejectDMGIfMounted();
    EXPECT_EQ(ejector.ejected, QStringList{volume});

    ejector.ejected.clear();
    // Started from the volume itself, nothing is ejected.
    mover(source).ejectDMGIfMounted();
    EXPECT_TRUE(ejector.ejected.isEmpty());

    // With the bundle gone from the volume, there is nothing left to eject.
    QDir(volume).removeRecursively();
    mover(installed).ejectDMGIfMounted();
    EXPECT_TRUE(ejector.ejected.isEmpty());
}

} // namespace
