// The front application as a window manager would announce it. Xvfb has no
// window manager, so the test sets the root property itself.
#include "platform/x11/X11WindowSystem.h"
#include "support/X11TestClient.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>

namespace {
class X11WindowSystemTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "needs an X display";
        ASSERT_TRUE(other.connected());
    }
    void TearDown() override
    {
        if (other.connected())
            other.removeActiveWindowProperty();
    }
    X11TestClient other;
    X11WindowSystem windows;
};

TEST_F(X11WindowSystemTest, frontApplicationCarriesWindowPidAndClassName)
{
    const unsigned long editor = other.createWindow(QByteArray("editor\0Editor\0", 14), 4242);
    other.setActiveWindow(editor);
    EXPECT_EQ(windows.frontmostApplication(), (FrontmostApplication{editor, 4242, QStringLiteral("Editor")}));

    // The focus moves: the next question sees the new window.
    const unsigned long terminal = other.createWindow(QByteArray("term\0XTerm\0", 11), 77);
    other.setActiveWindow(terminal);
    EXPECT_EQ(windows.frontmostApplication()->windowId, terminal);
    EXPECT_EQ(windows.frontmostApplication()->name, QStringLiteral("XTerm"));
}

TEST_F(X11WindowSystemTest, withoutAClassTheProcessCommandNameServes)
{
    const unsigned long bare = other.createWindow(QByteArray(), std::int64_t(::getpid()));
    other.setActiveWindow(bare);
    const auto app = windows.frontmostApplication();
    ASSERT_TRUE(app.has_value());
    EXPECT_EQ(app->pid, ::getpid());
    // The kernel keeps the first 15 bytes of the program's name.
    EXPECT_EQ(app->name, QCoreApplication::applicationFilePath().section(QLatin1Char('/'), -1).left(15));
    EXPECT_EQ(app->name, X11WindowSystem::processName(::getpid()));
}

TEST_F(X11WindowSystemTest, windowWithoutPidKeepsItsIdAndClass)
{
    const unsigned long anonymous = other.createWindow(QByteArray("viewer\0Viewer\0", 14), std::nullopt);
    other.setActiveWindow(anonymous);
    EXPECT_EQ(windows.frontmostApplication(), (FrontmostApplication{anonymous, 0, QStringLiteral("Viewer")}));
}

TEST_F(X11WindowSystemTest, noActiveWindowOrAStaleOneGivesNone)
{
    other.removeActiveWindowProperty();
    EXPECT_FALSE(windows.frontmostApplication().has_value());

    other.setActiveWindow(0);
    EXPECT_FALSE(windows.frontmostApplication().has_value());

    // The window manager has not caught up with a closed window yet.
    const unsigned long closed = other.createWindow(QByteArray("gone\0Gone\0", 10), 5);
    other.setActiveWindow(closed);
    other.destroyWindow(closed);
    EXPECT_FALSE(windows.frontmostApplication().has_value());
    EXPECT_EQ(X11WindowSystem::processName(0), QString());
}
} // namespace
