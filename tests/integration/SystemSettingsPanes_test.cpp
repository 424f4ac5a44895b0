/*
 * Checks which settings tool the shared SystemSettingsPanes launches for the sound and
 * accessibility panes. PATH is pointed at a temporary folder holding only sh scripts that append
 * their name and arguments to a calls file. Three scopes offer both tools, only pavucontrol, then
 * none; each FakeTools puts PATH back when its scope ends.
 */
#include "platform/SystemSettingsPanes.h"
#include "support/WaitUntil.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdlib>

namespace {
// A PATH holding only the named stand-in tools, each noting its arguments.
class FakeTools {
public:
    // Each script appends one line, its tool name and then its arguments, to the calls file, and
    // is made owner-executable.
    explicit FakeTools(const QStringList& tools)
        : m_oldPath(qgetenv("PATH"))
    {
        for (const QString& tool : tools) {
            QFile file(m_dir.path() + QLatin1Char('/') + tool);
            file.open(QIODevice::WriteOnly);
            file.write("#!/bin/sh\necho \"" + tool.toUtf8() + " $*\" >> \"" + QFile::encodeName(log()) + "\"\n");
            file.close();
            file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        // The tools' own shell must still be found: /bin stays, the desktop's tools go.
        qputenv("PATH", QFile::encodeName(m_dir.path()) + ":/nonexistent");
    }
    ~FakeTools() { qputenv("PATH", m_oldPath); }
    QString log() const { return m_dir.path() + QStringLiteral("/calls"); }
    // Trimmed contents of the calls file, or empty while no tool has run yet.
    QString calls() const
    {
        QFile file(log());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).trimmed() : QString();
    }

private:
    QTemporaryDir m_dir;
    QByteArray m_oldPath;
};
} // namespace

TEST(SystemSettingsPanes, OpensTheFirstSettingsToolTheDesktopHas)
{
    SystemSettingsPanes& panes = SystemSettingsPanes::shared();
    {
        FakeTools tools({QStringLiteral("gnome-control-center"), QStringLiteral("pavucontrol")});
        EXPECT_TRUE(panes.openSoundSettings());
        ASSERT_TRUE(waitUntil([&] { return !tools.calls().isEmpty(); }));
        EXPECT_TRUE(panes.openAccessibilitySettings());
        // Launches finish asynchronously; one newline in the trimmed text means both calls have
        // been written.
        ASSERT_TRUE(waitUntil([&] { return tools.calls().count('\n') == 1; }));
        EXPECT_EQ(tools.calls(), QStringLiteral("gnome-control-center sound\ngnome-control-center universal-access"));
    }
    {
        FakeTools tools({QStringLiteral("pavucontrol")});
        EXPECT_TRUE(panes.openSoundSettings());
        ASSERT_TRUE(waitUntil([&] { return !tools.calls().isEmpty(); }));
        EXPECT_EQ(tools.calls(), QStringLiteral("pavucontrol --tab=4"));
        // pavucontrol serves only sound, so with no other tool present the accessibility pane
        // cannot be opened.
        EXPECT_FALSE(panes.openAccessibilitySettings());
    }
    {
        FakeTools none({});
        EXPECT_FALSE(panes.openSoundSettings());
        EXPECT_FALSE(panes.openAccessibilitySettings());
    }
}
