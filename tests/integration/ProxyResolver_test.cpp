// The start-up probe: only a refused connection marks the cloud unreachable.

#include "Helpers/Account/ProxyResolver.h"
#include "support/FakeProxy.h"
#include "support/LogTail.h"

#include <gtest/gtest.h>

namespace {

// The unreachable flag outlives a single probe, as the first test shows, so it is reset before and
// after each test to keep one test's outcome out of the next.
class ProxyResolverTest : public ::testing::Test {
protected:
    void SetUp() override { ProxyResolver::resetForTesting(); }
    void TearDown() override { ProxyResolver::resetForTesting(); }
};

TEST_F(ProxyResolverTest, ARefusedConnectionMarksTheCloudUnreachable)
{
    // Starting and then stopping a proxy leaves a base URL where nothing listens, so the probe's
    // connection is refused.
    FakeProxy gone;
    ASSERT_TRUE(gone.start());
    const QString base = gone.baseUrl();
    gone.stop();

    LogTail log;
    ProxyResolver::probe(base, false);
    EXPECT_TRUE(ProxyResolver::cloudUnreachable());
    const QStringList m = log.messages();
    // Finding the refused line and checking the line right after it proves the fallback message
    // comes immediately after, in that order.
    const qsizetype refused = m.indexOf(QStringLiteral("[NETWORK] Primary proxy unreachable (ECONNREFUSED): ") + base);
    ASSERT_GE(refused, 0) << log.text().toStdString();
    EXPECT_EQ(m.value(refused + 1), QStringLiteral("[NETWORK] Proxy unreachable — will use local transcription if enabled"));

    // It stays so for the run, whatever a later probe finds.
    FakeProxy back;
    ASSERT_TRUE(back.start());
    // This proxy answers, yet the flag set by the earlier refusal must stay.
    ProxyResolver::probe(back.baseUrl(), false);
    EXPECT_TRUE(ProxyResolver::cloudUnreachable());
}

TEST_F(ProxyResolverTest, AnyReplyOrOtherFailureCountsAsReachable)
{
    FakeProxy proxy;
    ASSERT_TRUE(proxy.start());
    // One queued reply per probe: a 500, a 404, no answer at all, and a connection closed before
    // replying. None of them is a refusal, so each must count as reachable.
    proxy.enqueue(FakeReply::text("down", 500));
    proxy.enqueue(FakeReply::text("", 404));
    proxy.enqueue(FakeReply::neverAnswer()); // times out
    proxy.enqueue(FakeReply::closeBeforeReply());
    for (int i = 0; i < 4; ++i) {
        LogTail log;
        ProxyResolver::probe(proxy.baseUrl(), false, 0.3);
        EXPECT_TRUE(log.contains(QStringLiteral("[NETWORK] Primary proxy reachable: ") + proxy.baseUrl())) << i;
        EXPECT_FALSE(ProxyResolver::cloudUnreachable()) << i;
    }
    const auto requests = proxy.requests();
    // One request per probe. The first is a HEAD on the root path with no Authorization header.
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].method, "HEAD");
    EXPECT_EQ(requests[0].path, "/");
    EXPECT_FALSE(requests[0].hasHeader("Authorization"));
}

TEST_F(ProxyResolverTest, WithoutAProxyTheUsersKeyDecides)
{
    // With an empty base URL the second argument alone decides: true leaves the cloud reachable,
    // false marks it unreachable and logs the fallback line.
    ProxyResolver::probe(QString(), true);
    EXPECT_FALSE(ProxyResolver::cloudUnreachable());

    LogTail log;
    ProxyResolver::probe(QString(), false);
    EXPECT_TRUE(ProxyResolver::cloudUnreachable());
    EXPECT_TRUE(log.contains(QStringLiteral("[NETWORK] Proxy unreachable — will use local transcription if enabled")));
}

} // namespace
