// The engine's login item: an XDG autostart entry whose Exec the desktop's own
// launcher (GLib's, through `gio launch`) runs as the engine, also from an
// install place whose path holds blanks, quotes and shell characters.

#include "launcher/Engine/AppLauncher.h"
#include "platform/LoginItems.h"
#include "platform/XdgPaths.h"
#include "support/BundleTree.h"
#include "support/LauncherFakes.h"
#include "support/fake/ManualScheduler.h"
#include "support/StdoutCapture.h"
#include "support/WaitUntil.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

QString autostartEntry()
{
    return XdgPaths::configHome() + QStringLiteral("/autostart/com.kestrelworks.orvane.engine.desktop");
}

TEST(LoginItem, TheDesktopStartsTheRegisteredEngineFromAnAwkwardPath)
{
    if (QStandardPaths::findExecutable(QStringLiteral("gio")).isEmpty())
        GTEST_FAIL() << "gio (libglib2.0-bin) is missing: scripts/install-deps.sh installs it";
    QTemporaryDir root;
    // No '%': GLib checks that the program exists before it turns "%%" back into "%".
    const QString place = root.path() + QStringLiteral("/My \"Apps\" $HOME `x` it's (new);");
    const QString marker = root.path() + QStringLiteral("/started");
    const QString bundle = BundleTree::make(place, {.engineScript = QStringLiteral("printf '%s' \"$0\" > '") + marker + QStringLiteral("'\n")});

    FakeEngineProcesses processes;
    RecordingResetTrust trust;
    RecordingAlerts alerts;
    ManualScheduler scheduler;
    StdoutCapture log;
    AppLauncher launcher(bundle, {processes, LoginItems::shared(), trust, alerts, scheduler, RemovableVolumes(QStringList())});
    ASSERT_TRUE(launcher.registerLoginItem());
    EXPECT_EQ(log.messages(), QStringList{QStringLiteral("Login item registered")});

    QFile entry(autostartEntry());
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(entry.readAll());
    EXPECT_TRUE(text.startsWith(QStringLiteral("[Desktop Entry]\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("\nType=Application\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("\nName=Orvane\n"))) << "the name the desktop lists it by";

    QProcess gio;
    gio.start(QStringLiteral("gio"), {QStringLiteral("launch"), autostartEntry()});
    ASSERT_TRUE(gio.waitForFinished(10000));
    EXPECT_EQ(gio.exitCode(), 0) << gio.readAllStandardError().toStdString();
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(marker) && QFile(marker).size() > 0; }, 5000));
    QFile started(marker);
    started.open(QIODevice::ReadOnly);
    EXPECT_EQ(QString::fromUtf8(started.readAll()), BundleTree::engineExecutable(bundle));

    // Registering again replaces the entry in place.
    ASSERT_TRUE(launcher.registerLoginItem());
    EXPECT_EQ(QDir(XdgPaths::configHome() + QStringLiteral("/autostart")).entryList(QDir::Files),
              QStringList{QStringLiteral("com.kestrelworks.orvane.engine.desktop")});
}

} // namespace
