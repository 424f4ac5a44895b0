// Model download against servers on 127.0.0.1: the file lands only when its
// SHA-256 matches, never half-written; TLS is verified against a throw-away CA.

#include "Core/WhisperSpeechEngine.h"
#include "Helpers/ModelDownloadStatus.h"
#include "Helpers/ModelFetchProtocol.h"
#include "Helpers/WhisperModelStore.h"
#include "support/BundleTree.h"
#include "support/FakeProxy.h"
#include "support/QtTestPrinters.h"
#include "support/TestCertificates.h"
#include "support/TinyWhisperModel.h"
#include "support/WaitScale.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

const QByteArray kModelBytes = TinyWhisperModel::build();

WhisperModelStore::Model tinyModel()
{
    return {QStringLiteral("openai_whisper-small"), QStringLiteral("ggml-small.bin"),
            QCryptographicHash::hash(kModelBytes, QCryptographicHash::Sha256).toHex(), kModelBytes.size()};
}

// The model host's answer to every request: the file whole, cut short, missing,
// or followed by more than the file holds (a host that would send on and on).
enum class Served { whole, truncated, notFound, oversized };

FakeReply modelReply(Served served)
{
    FakeReply reply = FakeReply::text("not found", 404);
    if (served != Served::notFound) {
        reply = FakeReply{};
        reply.body = served == Served::oversized ? kModelBytes + QByteArray(8 * 1024 * 1024, '\0') : kModelBytes;
        reply.header("Content-Type", "application/octet-stream");
    }
    if (served == Served::truncated)
        reply.cutShortAfter(kModelBytes.size() / 2);
    reply.closeAfterReply = true;
    return reply;
}

class WhisperModelStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.start());
        serve(Served::whole);
    }
    void serve(Served served)
    {
        server.setHandler([served](const FakeRequest&) { return modelReply(served); });
    }
    QString folder() const { return dir.filePath(QStringLiteral("models")); }
    QStringList folderEntries() const { return QDir(folder()).entryList(QDir::Files | QDir::Hidden); }
    WhisperModelStore::Fetch download(const WhisperModelStore::Model& model = tinyModel())
    {
        return WhisperModelStore::download(model, folder(), {server.baseUrl(), QString()});
    }

    QTemporaryDir dir;
    FakeProxy server;
};

TEST_F(WhisperModelStoreTest, VerifiedDownloadLandsInPlaceAndLoads)
{
    // Left over by a download that a crash cut off.
    ASSERT_TRUE(QDir().mkpath(folder()));
    QFile stale(QDir(folder()).filePath(QStringLiteral("ggml-small.bin.download")));
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.write(QByteArray(100000, 'x'));
    stale.close();

    const WhisperModelStore::Fetch fetch = download();
    ASSERT_TRUE(fetch.error.isEmpty()) << fetch.error.toStdString();
    EXPECT_EQ(fetch.path, QDir(folder()).filePath(QStringLiteral("ggml-small.bin")));
    EXPECT_EQ(server.requestedPaths(), QStringList{QStringLiteral("/ggml-small.bin")});
    EXPECT_EQ(folderEntries(), QStringList{QStringLiteral("ggml-small.bin")});
    QFile file(fetch.path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), kModelBytes);
    EXPECT_TRUE(WhisperSpeechEngine::load(fetch.path).engine);

    // Already there: used without asking the server again.
    const WhisperModelStore::Fetch again = WhisperModelStore::ensure(tinyModel(), folder(), {server.baseUrl(), {}});
    EXPECT_EQ(again.path, fetch.path);
    EXPECT_EQ(server.requestedPaths().size(), 1);
}

TEST_F(WhisperModelStoreTest, FailedDownloadsLeaveNoFileBehind)
{
    WhisperModelStore::Model wrongHash = tinyModel();
    wrongHash.sha256Hex = QByteArray(64, '0');
    struct Case {
        const char* what;
        Served served;
        WhisperModelStore::Model model;
        QString error;
    };
    const std::vector<Case> cases = {
        {"hash mismatch", Served::whole, wrongHash,
         QStringLiteral("The downloaded model failed its integrity check.")},
        {"truncated body", Served::truncated, tinyModel(),
         QStringLiteral("The network connection was lost.")},
        {"missing on the server", Served::notFound, tinyModel(),
         QStringLiteral("The model download failed (HTTP 404).")},
        // Stopped at the pinned size, not written until the host stops.
        {"more than the pinned size", Served::oversized, tinyModel(),
         QStringLiteral("The downloaded model is larger than expected.")},
    };
    for (const Case& c : cases) {
        serve(c.served);
        const WhisperModelStore::Fetch fetch = download(c.model);
        EXPECT_EQ(fetch.error, c.error) << c.what;
        EXPECT_TRUE(fetch.path.isEmpty()) << c.what;
        EXPECT_TRUE(folderEntries().isEmpty()) << c.what << ": " << folderEntries().join(',').toStdString();
    }

    server.stop();
    const WhisperModelStore::Fetch gone = download();
    EXPECT_EQ(gone.error, QStringLiteral("Could not connect to the server."));
    EXPECT_TRUE(folderEntries().isEmpty());
}

// The panel's model line follows the file: a failure is no longer told once
// the model is in place (put there by another run or by hand).
TEST_F(WhisperModelStoreTest, AModelInPlaceEndsAnEarlierFailure)
{
    ModelDownloadStatus::shared().resetForTesting();
    serve(Served::notFound);
    const WhisperModelStore::Fetch failed = WhisperModelStore::ensure(tinyModel(), folder(), {server.baseUrl(), {}});
    ASSERT_FALSE(failed.error.isEmpty());
    EXPECT_TRUE(ModelDownloadStatus::shared().statusLine().startsWith(QStringLiteral("On-device model download failed")));

    ASSERT_TRUE(QDir().mkpath(folder()));
    QFile model(QDir(folder()).filePath(QStringLiteral("ggml-small.bin")));
    ASSERT_TRUE(model.open(QIODevice::WriteOnly));
    model.write(kModelBytes);
    model.close();
    const WhisperModelStore::Fetch found = WhisperModelStore::ensure(tinyModel(), folder(), {server.baseUrl(), {}});
    EXPECT_EQ(found.path, model.fileName());
    EXPECT_EQ(ModelDownloadStatus::shared().statusLine(), QString());
    EXPECT_EQ(ModelDownloadStatus::shared().dictationMessage(), QString());
}

TEST_F(WhisperModelStoreTest, PlainHttpIsRefusedBeyondThisMachine)
{
    const WhisperModelStore::Fetch fetch =
        WhisperModelStore::download(tinyModel(), folder(), {QStringLiteral("http://example.invalid/models"), {}});
    EXPECT_EQ(fetch.error, QStringLiteral("The model download address must use HTTPS."));
    EXPECT_TRUE(folderEntries().isEmpty());

    // The fetch program, started by hand, refuses it too, and takes no output file.
    const QString program = WhisperModelStore::defaultFetchProgram();
    const QList<QPair<QStringList, QByteArray>> refusals = {
        {{"--url", "http://example.invalid/models/ggml-small.bin"}, "error The model download address must use HTTPS.\n"},
        {{"--url", server.baseUrl() + "/m", "--output", folder()}, "error Unknown option --output.\n"},
    };
    for (const auto& [arguments, said] : refusals) {
        QProcess fetcher;
        fetcher.start(program, arguments);
        ASSERT_TRUE(fetcher.waitForFinished(scaledWaitMs(10000))) << program.toStdString();
        EXPECT_EQ(fetcher.exitCode(), 2);
        EXPECT_EQ(fetcher.readAllStandardOutput(), said);
    }
    EXPECT_TRUE(server.requestedPaths().isEmpty());
}

// libcurl and its TLS stack stay out of the engine: they load in the fetch
// program, whether the download failed at once or went through.
TEST_F(WhisperModelStoreTest, DownloadsLeaveNoNetworkLibraryInTheEngine)
{
    const auto mapped = [] {
        QFile maps(QStringLiteral("/proc/self/maps"));
        return maps.open(QIODevice::ReadOnly) ? maps.readAll() : QByteArray("unreadable");
    };
    const WhisperModelStore::Fetch fetched = download();
    ASSERT_TRUE(fetched.error.isEmpty()) << fetched.error.toStdString();
    EXPECT_FALSE(mapped().contains("libcurl")) << "after a download that went through";
    server.stop();
    QFile::remove(fetched.path);
    EXPECT_EQ(download().error, QStringLiteral("Could not connect to the server."));
    EXPECT_FALSE(mapped().contains("libcurl")) << "after a download that failed";
}

// The installed engine finds the fetch program beside it, and that program
// fetches on its own (no build tree to lean on).
TEST_F(WhisperModelStoreTest, TheInstalledEngineHasItsFetchProgram)
{
    QTemporaryDir root;
    const QString bundle = BundleTree::installReal(root.filePath(QStringLiteral("opt")));
    const QString program = QFileInfo(BundleTree::engineExecutable(bundle)).absolutePath() + QStringLiteral("/orvane-fetch");
    ASSERT_TRUE(QFileInfo(program).isExecutable()) << program.toStdString();
    ModelFetchProtocol::Request request;
    request.url = server.baseUrl() + QStringLiteral("/ggml-small.bin");
    QProcess fetcher;
    fetcher.start(program, ModelFetchProtocol::toArguments(request));
    ASSERT_TRUE(fetcher.waitForFinished(scaledWaitMs(20000)));
    EXPECT_EQ(fetcher.exitCode(), 0) << fetcher.readAllStandardError().toStdString();
    const QByteArray said = fetcher.readAllStandardOutput();
    EXPECT_TRUE(said.contains(kModelBytes.left(4096)));
    EXPECT_TRUE(said.endsWith(ModelFetchProtocol::statusRecord(200)));

    const WhisperModelStore::Fetch fetch = WhisperModelStore::download(tinyModel(), folder(), {server.baseUrl(), {}, program});
    EXPECT_TRUE(fetch.error.isEmpty()) << fetch.error.toStdString();
}

// A fetch program that is missing or ends without its outcome: a clear error
// and no file, whatever it managed to send before.
TEST_F(WhisperModelStoreTest, ABrokenFetchProgramLeavesNoFile)
{
    QTemporaryDir programs;
    const QString unexpected = QStringLiteral("The model download stopped unexpectedly.");
    struct Case {
        const char* what;
        QByteArray script; // empty: no program at all
        QString error;
    };
    const std::vector<Case> cases = {
        {"missing", {}, QStringLiteral("The model download program is missing. Reinstall Orvane to restore it.")},
        {"silent", "exit 0\n", unexpected},
        {"killed inside a body", "printf 'progress 3 10\\nbody 10\\nabc'; kill -9 $$\n", unexpected},
        {"speaking another language", "echo hello; exec sleep 30\n", unexpected},
        {"an outcome after the whole body", "printf 'body 3\\nabcstatus 200\\n'\n",
         QStringLiteral("The downloaded model failed its integrity check.")},
    };
    for (const Case& c : cases) {
        const QString program = programs.filePath(QString::fromLatin1(c.what).replace(' ', '-'));
        if (!c.script.isEmpty()) {
            QFile file(program);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("#!/bin/sh\n" + c.script);
            file.close();
            file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        QElapsedTimer clock;
        clock.start();
        const WhisperModelStore::Fetch fetch = WhisperModelStore::download(tinyModel(), folder(), {server.baseUrl(), {}, program});
        EXPECT_EQ(fetch.error, c.error) << c.what;
        EXPECT_TRUE(fetch.path.isEmpty()) << c.what;
        EXPECT_TRUE(folderEntries().isEmpty()) << c.what << ": " << folderEntries().join(',').toStdString();
        EXPECT_LT(clock.elapsed(), 20000) << c.what << ": not waited out";
    }
}

TEST_F(WhisperModelStoreTest, StandardSourceFollowsTheEnvironment)
{
    qunsetenv("ORVANE_MODEL_BASE_URL");
    EXPECT_EQ(WhisperModelStore::Source::standard().baseUrl, WhisperModelStore::builtInBaseUrl());
    EXPECT_TRUE(WhisperModelStore::builtInBaseUrl().startsWith(QStringLiteral("https://")));
    qputenv("ORVANE_MODEL_BASE_URL", server.baseUrl().toUtf8());
    EXPECT_EQ(WhisperModelStore::Source::standard().baseUrl, server.baseUrl());
    qunsetenv("ORVANE_MODEL_BASE_URL");
    EXPECT_EQ(WhisperModelStore::modelNamed(QStringLiteral("openai_whisper-small"))->fileName,
              QStringLiteral("ggml-small.bin"));
    EXPECT_FALSE(WhisperModelStore::modelNamed(QStringLiteral("openai_whisper-huge")));
}

// openssl's test server over a certificate for 127.0.0.1 from a throw-away CA.
class TlsServer {
public:
    explicit TlsServer(const QString& root) : m_root(root)
    {
        const std::optional<TestCertificates> made = TestCertificates::create(root);
        ok = made.has_value();
        if (!ok)
            return;
        m_caPath = made->caPath;
        m_server.setWorkingDirectory(root);
        m_server.setProcessChannelMode(QProcess::MergedChannels);
        m_server.start(QStringLiteral("openssl"), {"s_server", "-accept", "127.0.0.1:0", "-cert", made->certPath, "-key",
                                                   made->keyPath, "-WWW"});
        QByteArray out;
        const QRegularExpression accept(QStringLiteral("ACCEPT 127\\.0\\.0\\.1:(\\d+)"));
        ok = QTest::qWaitFor([&] {
            out += m_server.readAll();
            const auto m = accept.match(QString::fromLatin1(out));
            if (m.hasMatch())
                m_port = m.captured(1).toUShort();
            return m_port != 0;
        }, scaledWaitMs(10000));
    }
    ~TlsServer()
    {
        m_server.kill();
        m_server.waitForFinished(5000);
    }
    QString baseUrl() const { return QStringLiteral("https://127.0.0.1:%1").arg(m_port); }
    QString caPath() const { return m_caPath; }
    bool ok = false;

private:
    QString m_root;
    QString m_caPath;
    QProcess m_server;
    quint16 m_port = 0;
};

TEST_F(WhisperModelStoreTest, HttpsIsVerifiedAgainstTrustedCertificates)
{
    QTemporaryDir root;
    QFile served(root.filePath(QStringLiteral("ggml-small.bin")));
    ASSERT_TRUE(served.open(QIODevice::WriteOnly));
    served.write(kModelBytes);
    served.close();
    TlsServer tls(root.path());
    ASSERT_TRUE(tls.ok);

    // Not signed by anyone the system trusts: refused.
    const WhisperModelStore::Fetch untrusted = WhisperModelStore::download(tinyModel(), folder(), {tls.baseUrl(), {}});
    EXPECT_EQ(untrusted.error, QStringLiteral("The certificate for this server is invalid."));
    EXPECT_TRUE(folderEntries().isEmpty());

    const WhisperModelStore::Fetch trusted =
        WhisperModelStore::download(tinyModel(), folder(), {tls.baseUrl(), tls.caPath()});
    EXPECT_TRUE(trusted.error.isEmpty()) << trusted.error.toStdString();
    EXPECT_EQ(folderEntries(), QStringList{QStringLiteral("ggml-small.bin")});
}

} // namespace
