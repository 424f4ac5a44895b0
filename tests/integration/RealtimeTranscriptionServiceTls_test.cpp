// The stream over TLS: a proxy whose certificate chains to a trusted CA is
// used; one that does not is refused with the platform's certificate error.
// The CAs and certificates are made for this run.

#include "Core/Stream/RealtimeTranscriptionService.h"
#include "support/CompletionProbe.h"
#include "support/FakeWebSocketServer.h"
#include "support/fake/ManualScheduler.h"
#include "support/QtTestPrinters.h"
#include "support/TestCertificates.h"

#include <QDir>
#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using Service = RealtimeTranscriptionService;
using Kind = Service::State::Kind;
using ConnectProbe = CompletionProbe<std::optional<Service::Error>>;
using ResultProbe = CompletionProbe<std::variant<ScribeResult, Service::Error>>;

namespace {

// Each test starts a fake proxy with one of two certificates made in SetUpTestSuite and connects a
// fresh client to it; the client trusts only the CA that SetUpTestSuite adds to the process-wide
// default TLS configuration.
class StreamClientTlsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Shared by every test in the suite and deleted in TearDownTestSuite; all certificate and
        // key files live in it.
        s_dir = new QTemporaryDir;
        ASSERT_TRUE(s_dir->isValid());
        // Two throw-away authorities: the client trusts the first only, so the
        // second one's certificate for the same address is a rogue proxy.
        for (const QString& name : {QStringLiteral("trusted"), QStringLiteral("rogue")}) {
            ASSERT_TRUE(QDir().mkpath(path(name)));
            const std::optional<TestCertificates> made = TestCertificates::create(path(name));
            ASSERT_TRUE(made.has_value());
            // The trusted set is stored as server.pem and server.key and the rogue set as
            // rogue.pem and rogue.key, which are the names serverTls looks up by stem.
            const QString stem = name == QLatin1String("trusted") ? QStringLiteral("server") : name;
            ASSERT_TRUE(QFile::copy(made->certPath, path(stem + ".pem")));
            ASSERT_TRUE(QFile::copy(made->keyPath, path(stem + ".key")));
            // Only the trusted CA is kept; the rogue CA is never written, so nothing the client
            // knows can vouch for rogue.pem.
            if (name == QLatin1String("trusted")) {
                ASSERT_TRUE(QFile::copy(made->caPath, path("ca.pem")));
            }
        }

        // The client trusts the test CA the way it trusts the system's.
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.addCaCertificates(QSslCertificate::fromPath(path("ca.pem")));
        // Sockets built from the default configuration later on, the client's included, pick up
        // this CA; nothing in the suite takes it out again.
        QSslConfiguration::setDefaultConfiguration(config);
    }
    static void TearDownTestSuite()
    {
        delete s_dir;
        s_dir = nullptr;
    }

    static QString path(const QString& name) { return s_dir->filePath(name); }

    // Builds the fake proxy's TLS settings from the certificate and EC key stored under stem. It
    // reads files made in SetUpTestSuite, so it works only after that has run. VerifyNone means
    // the proxy asks the client for no certificate.
    static QSslConfiguration serverTls(const QString& stem)
    {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        // value(0) takes the first certificate in the file, or an empty certificate if none could
        // be read.
        tls.setLocalCertificate(QSslCertificate::fromPath(path(stem + ".pem")).value(0));
        QFile key(path(stem + ".key"));
        EXPECT_TRUE(key.open(QIODevice::ReadOnly));
        tls.setPrivateKey(QSslKey(key.readAll(), QSsl::Ec));
        tls.setPeerVerifyMode(QSslSocket::VerifyNone);
        return tls;
    }

    // Ends the client's session in each test's own teardown, while the suite's certificate files
    // still exist.
    void TearDown() override { client.reset(); }

    // Starts a connect with a fixed token, device id and language and no context; the returned
    // probe records the completion for the test to wait on.
    ConnectProbe connectTo(const FakeWebSocketServer& server)
    {
        ConnectProbe probe;
        client->connect(server.baseUrl(), QStringLiteral("ovd_ab12"), QStringLiteral("DEVICE"), QStringLiteral("en"), {},
                        probe.callback());
        return probe;
    }

    static inline QTemporaryDir* s_dir = nullptr;
    ManualScheduler clock;
    std::unique_ptr<Service> client = std::make_unique<Service>(clock);
};

TEST_F(StreamClientTlsTest, TrustedProxyStreamsOverWss)
{
    FakeWebSocketServer server(FakeWebSocketServer::Script{}, serverTls("server"));
    // An https base URL shows that the fake really serves TLS, so the rest of the test runs over
    // wss.
    ASSERT_TRUE(server.baseUrl().startsWith(QLatin1String("https://")));
    ConnectProbe probe = connectTo(server);
    ASSERT_TRUE(probe.wait(std::chrono::seconds(10)));
    ASSERT_FALSE(probe.value().has_value()) << Service::errorDescription(*probe.value()).toStdString();
    // One 3200-byte chunk, which the fake must receive as exactly one audio chunk.
    client->sendAudio(QByteArray(3200, '\x01'));
    ResultProbe result;
    client->commitAndWaitForResult(std::nullopt, result.callback());
    ASSERT_TRUE(result.wait());
    ASSERT_TRUE(std::holds_alternative<ScribeResult>(result.value()));
    EXPECT_EQ(std::get<ScribeResult>(result.value()).text, QStringLiteral("hello world"));
    EXPECT_EQ(server.audioChunks(0).size(), 1);
    EXPECT_EQ(server.connection(0).path, QByteArray("/scribe"));
}

TEST_F(StreamClientTlsTest, UntrustedCertificateIsRefusedNeverIgnored)
{
    FakeWebSocketServer server(FakeWebSocketServer::Script{}, serverTls("rogue"));
    ConnectProbe probe = connectTo(server);
    ASSERT_TRUE(probe.wait(std::chrono::seconds(10)));
    // The connect fails rather than carrying on with a certificate it could not verify.
    ASSERT_TRUE(probe.value().has_value());
    ASSERT_TRUE(std::holds_alternative<NetworkError>(*probe.value()));
    EXPECT_EQ(std::get<NetworkError>(*probe.value()).code, NetworkError::kServerCertificateUntrusted);
    EXPECT_EQ(Service::errorDescription(*probe.value()), QStringLiteral("The certificate for this server is invalid."));
    // A refused handshake leaves the client idle, not failed, so another connect can follow.
    EXPECT_EQ(client->state().kind(), Kind::idle);
    // Nothing of the request reached the impostor.
    EXPECT_TRUE(server.connection(0).requestHead.isEmpty());
}

} // namespace
