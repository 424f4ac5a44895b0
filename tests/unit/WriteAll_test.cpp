// Writing a whole buffer to a descriptor: every byte arrives across the short
// writes of a pipe, and a failure is reported with its errno.

#include "platform/WriteAll.h"

#include <QByteArray>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <thread>
#include <unistd.h>

namespace {

TEST(WriteAll, EveryByteArrivesThroughAPipeSmallerThanTheBuffer)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    QByteArray data(1 << 20, '\0');
    for (int i = 0; i < data.size(); ++i)
        data[i] = char(i * 31 % 251);

    QByteArray received;
    std::thread reader([&] {
        char chunk[4096];
        ssize_t n;
        while ((n = ::read(fds[0], chunk, sizeof chunk)) > 0)
            received.append(chunk, n);
    });
    EXPECT_TRUE(writeAll(fds[1], data.constData(), size_t(data.size())));
    ::close(fds[1]);
    reader.join();
    ::close(fds[0]);
    EXPECT_EQ(received, data);
}

TEST(WriteAll, AFailedWriteSaysWhy)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    const auto previous = std::signal(SIGPIPE, SIG_IGN);
    errno = 0;
    EXPECT_FALSE(writeAll(fds[1], "x", 1));
    EXPECT_EQ(errno, EPIPE);
    std::signal(SIGPIPE, previous);
    ::close(fds[1]);

    errno = 0;
    EXPECT_FALSE(writeAll(-1, "x", 1));
    EXPECT_EQ(errno, EBADF);
    EXPECT_TRUE(writeAll(-1, "", 0)) << "nothing to write is no failure";
}

} // namespace
