// The desktop's settings tool at a pane: started with the pane's name, and on
// "close" asked to quit only when this program started it.

#include "platform/posix/DetachedProcess.h"
#include "platform/xdg/DesktopSettingsPanes.h"
#include "support/WaitUntil.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// A stand-in settings tool named like the real one: notes its arguments and its end.
void writeTool(const QString& folder, const QString& name, const QString& notes)
{
    QFile tool(folder + QLatin1Char('/') + name);
    tool.open(QIODevice::WriteOnly);
    // The trap comes first: a note read means the tool already hears TERM.
    tool.write(QStringLiteral("#!/bin/sh\ntrap 'echo TERM >> \"%1\"; exit 0' TERM\necho \"$0 $*\" >> '%1'\n"
                              "while true; do sleep 0.05; done\n").arg(notes).toUtf8());
    tool.close();
    tool.setPermissions(tool.permissions() | QFileDevice::ExeOwner);
}

QStringList notes(const QString& path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

class PathGuard {
public:
    explicit PathGuard(const QString& path) : m_saved(qgetenv("PATH")) { qputenv("PATH", QFile::encodeName(path)); }
    ~PathGuard() { qputenv("PATH", m_saved); }

private:
    QByteArray m_saved;
};

TEST(DesktopSettingsPanes, OpensTheDesktopsSettingsAtThePaneAndClosesOnlyWhatItOpened)
{
    QTemporaryDir bin;
    const QString log = bin.path() + QStringLiteral("/notes");
    writeTool(bin.path(), QStringLiteral("gnome-control-center"), log);
    PathGuard path(bin.path() + QStringLiteral(":/usr/bin:/bin"));

    // The user's own settings window, not ours.
    QProcess own;
    own.start(bin.path() + QStringLiteral("/gnome-control-center"), {QStringLiteral("user")});
    ASSERT_TRUE(own.waitForStarted());

    DesktopSettingsPanes panes;
    ASSERT_TRUE(panes.open(SettingsPanes::Pane::sound));
    ASSERT_TRUE(panes.open(SettingsPanes::Pane::accessibility));
    ASSERT_TRUE(waitUntil([&] { return notes(log).size() == 3; }));
    EXPECT_TRUE(notes(log).contains(bin.path() + QStringLiteral("/gnome-control-center sound")));
    EXPECT_TRUE(notes(log).contains(bin.path() + QStringLiteral("/gnome-control-center universal-access")));

    panes.closeOpened();
    ASSERT_TRUE(waitUntil([&] { return notes(log).count(QStringLiteral("TERM")) == 2; }));
    waitUntil([] { return false; }, 300);
    EXPECT_EQ(notes(log).count(QStringLiteral("TERM")), 2);
    EXPECT_EQ(own.state(), QProcess::Running);
    own.kill();
    own.waitForFinished();
}

TEST(DesktopSettingsPanes, FallsBackToTheVolumeControlForSoundAndToNothingElse)
{
    QTemporaryDir bin;
    writeTool(bin.path(), QStringLiteral("pavucontrol"), bin.path() + QStringLiteral("/notes"));
    PathGuard path(bin.path());
    EXPECT_EQ(DesktopSettingsPanes::commandFor(SettingsPanes::Pane::sound),
              (QStringList{bin.path() + QStringLiteral("/pavucontrol"), QStringLiteral("--tab=4")}));
    EXPECT_TRUE(DesktopSettingsPanes::commandFor(SettingsPanes::Pane::accessibility).isEmpty());
    DesktopSettingsPanes panes;
    EXPECT_FALSE(panes.open(SettingsPanes::Pane::accessibility));
    panes.closeOpened();
}

} // namespace
