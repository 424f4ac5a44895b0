// Whether a process holds a pseudo-terminal's master, read from /proc: real
// processes, and a process table of the test's own for the odd cases.

#include "platform/posix/ProcessTerminal.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

TEST(ProcessTerminal, AProcessHoldingAMasterIsATerminal)
{
    // Another process, as the window's program would be.
    int ready[2];
    // The pipe lets the parent wait until the child has actually opened a master before asking
    // about it.
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = fork();
    if (child == 0) {
        // O_NOCTTY keeps the new pseudo-terminal from becoming the child's controlling terminal;
        // the child reports the outcome and then blocks in pause until killed.
        const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
        const char ok = master >= 0 ? '1' : '0';
        (void)::write(ready[1], &ok, 1);
        ::pause();
        _exit(0);
    }
    ASSERT_GT(child, 0);
    char ok = 0;
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, '1');
    EXPECT_TRUE(ProcessTerminal::holdsTerminalMaster(child));
    // The test process itself holds no master, so the answer is per process.
    EXPECT_FALSE(ProcessTerminal::holdsTerminalMaster(::getpid()));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // Gone, or never there: none.
    EXPECT_FALSE(ProcessTerminal::holdsTerminalMaster(child));
    // Neither 0 nor -1 names a process to look up; both give false.
    EXPECT_FALSE(ProcessTerminal::holdsTerminalMaster(0));
    EXPECT_FALSE(ProcessTerminal::holdsTerminalMaster(-1));
    ::close(ready[0]);
    ::close(ready[1]);
}

TEST(ProcessTerminal, TheProcessTableDecides)
{
    QTemporaryDir proc;
    ASSERT_TRUE(proc.isValid());
    // Builds a fake <pid>/fd directory under the temporary root, each descriptor a symlink to the
    // given target.
    const auto process = [&](int pid, const QStringList& targets) {
        const QString fd = proc.path() + QStringLiteral("/%1/fd").arg(pid);
        QDir().mkpath(fd);
        for (int i = 0; i < targets.size(); ++i)
            QFile::link(targets[i], fd + QStringLiteral("/%1").arg(i));
    };
    // A master is recognised by /dev/ptmx or /dev/pts/ptmx even among other descriptors.
    process(10, {QStringLiteral("/dev/null"), QStringLiteral("socket:[1]"), QStringLiteral("/dev/ptmx")});
    process(11, {QStringLiteral("/dev/pts/ptmx")});
    // Near misses only: a slave pts, a longer name, and a path that merely ends in dev/ptmx.
    process(12, {QStringLiteral("/dev/pts/3"), QStringLiteral("/dev/ptmxx"), QStringLiteral("/home/u/dev/ptmx")});
    process(13, {});
    QStringList many;
    for (int i = 0; i < ProcessTerminal::kMaxEntries + 10; ++i)
        many << QStringLiteral("/dev/null");
    // More descriptors than kMaxEntries, none of them a master; the answer is false.
    process(14, many);
    QDir().mkpath(proc.path() + QStringLiteral("/15")); // no fd list readable
    const QByteArray root = proc.path().toLocal8Bit();
    EXPECT_TRUE(ProcessTerminal::holdsTerminalMaster(10, root));
    EXPECT_TRUE(ProcessTerminal::holdsTerminalMaster(11, root));
    EXPECT_FALSE(ProcessTerminal::holdsTerminalMaster(12, root)) << "a terminal's slave side is no terminal emulator";
    EXPECT_FALSE(ProcessTerminal::holdsTerminalMaster(13, root));
    EXPECT_FALSE(ProcessTerminal::holdsTerminalMaster(14, root));
    EXPECT_FALSE(ProcessTerminal::holdsTerminalMaster(15, root));
    // Process 16 has no directory at all.
    EXPECT_FALSE(ProcessTerminal::holdsTerminalMaster(16, root));
}
