// With no network at all (a fresh network namespace, where even loopback is
// down): the request fails as offline and is not retried, a name that cannot
// be resolved counts as no connection, and the start-up probe still counts
// the proxy as reachable. The test runs itself again inside
// `unshare -rn`.

#include "Core/Common/TranscriptionFailure.h"
#include "Core/Upload/TranscriptionService.h"
#include "Helpers/Account/ProxyResolver.h"
#include "support/LogTail.h"
#include "support/QtTestPrinters.h"

#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace {

bool insideNamespace() { return qEnvironmentVariableIsSet("ORVANE_NO_NETWORK_CHILD"); }

TEST(NoNetwork, RunsTheChecksWithoutANetwork)
{
    if (insideNamespace())
        GTEST_SKIP() << "this is the child";
    if (QStandardPaths::findExecutable(QStringLiteral("unshare")).isEmpty())
        GTEST_SKIP() << "unshare not available";
    QProcess probe;
    probe.start(QStringLiteral("unshare"), {QStringLiteral("-rn"), QStringLiteral("true")});
    if (!probe.waitForFinished(5000) || probe.exitCode() != 0)
        GTEST_SKIP() << "network namespaces are not available here";

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ORVANE_NO_NETWORK_CHILD"), QStringLiteral("1"));
    env.remove(QStringLiteral("DISPLAY")); // the child needs no desktop
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QStringLiteral("unshare"), {QStringLiteral("-rn"), QCoreApplication::applicationFilePath(),
                                            QStringLiteral("--gtest_filter=NoNetworkInside.*")});
    ASSERT_TRUE(child.waitForFinished(60000));
    const QString output = QString::fromUtf8(child.readAll());
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 3 tests"))) << output.toStdString();
}

TEST(NoNetworkInside, AnOfflineUploadFailsAtOnceWithoutRetry)
{
    if (!insideNamespace())
        GTEST_SKIP() << "runs inside the network namespace only";
    LogTail log;
    TranscriptionService service;
    service.setApiKey(QStringLiteral("k"));
    service.setApiBaseURL(QStringLiteral("http://127.0.0.1:9/transcribe"));
    const auto result = service.transcribe("abc", QStringLiteral("wav"));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.errorDescription(), QStringLiteral("The Internet connection appears to be offline."));
    EXPECT_FALSE(log.contains(QStringLiteral("retrying once")));
}

// The cloud's address is a name: without a network its lookup is what fails,
// and the user is told there is no connection, not that the cloud failed.
TEST(NoNetworkInside, ANameThatCannotBeLookedUpIsNoConnection)
{
    if (!insideNamespace())
        GTEST_SKIP() << "runs inside the network namespace only";
    TranscriptionService service;
    service.setApiKey(QStringLiteral("k"));
    service.setApiBaseURL(QStringLiteral("https://transcribe.orvane.invalid/transcribe"));
    const auto result = service.transcribe("abc", QStringLiteral("wav"));
    ASSERT_FALSE(result.ok());
    const auto reason = TranscriptionFailureReason::classify(result.errorDescription());
    EXPECT_EQ(reason.token(), QStringLiteral("network")) << result.errorDescription().toStdString();
    EXPECT_EQ(reason.userFacingMessage(true, {}), QStringLiteral("Connection failed - check your internet"));
}

TEST(NoNetworkInside, TheProbeCountsNoNetworkAsReachable)
{
    if (!insideNamespace())
        GTEST_SKIP() << "runs inside the network namespace only";
    LogTail log;
    ProxyResolver::resetForTesting();
    ProxyResolver::probe(QStringLiteral("http://127.0.0.1:9"), false, 1.0);
    EXPECT_FALSE(ProxyResolver::cloudUnreachable());
    EXPECT_TRUE(log.contains(QStringLiteral("[NETWORK] Primary proxy reachable: http://127.0.0.1:9")));
}

} // namespace
