// Model download against servers on 127.0.0.1: the file lands only when its
// SHA-256 matches, never half-written; every redirect hop is checked; a host
// dripping bytes is given up; TLS is verified against a throw-away CA.

#include "Core/OnDevice/ModelDownloadStatus.h"
#include "Core/OnDevice/WhisperModelStore.h"
#include "SpeechModule/WhisperSpeechEngine.h"
#include "support/BundleTree.h"
#include "support/FakeProxy.h"
#include "support/LogTail.h"
#include "support/QtTestPrinters.h"
#include "support/TestCertificates.h"
#include "support/TinyWhisperModel.h"
#include "support/WaitScale.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QUrl>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <future>
#include <memory>

namespace {

// Built once. Its bytes, hash and size define the pinned model that every download is checked
// against.
const QByteArray kModelBytes = TinyWhisperModel::build();

WhisperModelStore::Model tinyModel()
{
    // The fields are name, file name, hex SHA-256 and size. The size is the pinned length that the
    // oversized and announced-length cases are measured against.
    return {QStringLiteral("openai_whisper-small"), QStringLiteral("ggml-small.bin"),
            QCryptographicHash::hash(kModelBytes, QCryptographicHash::Sha256).toHex(), kModelBytes.size()};
}

// The model host's answer to every request: the file whole, cut short, missing,
// followed by more than the file holds (announced, or a body that never ends
// without a length), or announced with a length other than the file's.
enum class Served { whole, truncated, notFound, oversized, endless, announcedHuge, announcedShort, hungUp };

FakeReply modelReply(Served served)
{
    if (served == Served::hungUp)
        return FakeReply::closeBeforeReply();
    if (served == Served::endless)
        return FakeReply{}.endless(64 * 1024);
    // Both announced lengths differ from the pinned size. The short case sends exactly its 1000
    // announced bytes, so it is refused on the announced length alone and not because the body is
    // cut.
    if (served == Served::announcedHuge || served == Served::announcedShort) {
        FakeReply reply;
        reply.body = served == Served::announcedHuge ? kModelBytes : kModelBytes.left(1000);
        reply.header("Content-Type", "application/octet-stream");
        reply.header("Content-Length", served == Served::announcedHuge ? "10737418240" : "1000");
        reply.closeAfterReply = true;
        return reply;
    }
    FakeReply reply = FakeReply::text("not found", 404);
    if (served != Served::notFound) {
        reply = FakeReply{};
        // The oversized reply is the model plus 8 MiB of zero bytes. No Content-Length is set
        // here.
        reply.body = served == Served::oversized ? kModelBytes + QByteArray(8 * 1024 * 1024, '\0') : kModelBytes;
        reply.header("Content-Type", "application/octet-stream");
    }
    // The connection is dropped halfway through the model.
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
        // The handler captures the choice by value and replaces the previous handler, so a later
        // serve() call switches every following request.
        server.setHandler([served](const FakeRequest&) { return modelReply(served); });
    }
    QString folder() const { return dir.filePath(QStringLiteral("models")); }
    // Hidden files are listed too, so a leftover partial file of any name still shows up.
    QStringList folderEntries() const { return QDir(folder()).entryList(QDir::Files | QDir::Hidden); }
    WhisperModelStore::Fetch download(const WhisperModelStore::Model& model = tinyModel())
    {
        // The second Source field is the CA file (see the TLS test). Empty means only the default
        // trust.
        return WhisperModelStore::download(model, folder(), {server.baseUrl(), QString()});
    }

    QTemporaryDir dir;
    FakeProxy server;
};

TEST_F(WhisperModelStoreTest, VerifiedDownloadLandsInPlaceAndLoads)
{
    // Left over by a download that a crash cut off.
    ASSERT_TRUE(QDir().mkpath(folder()));
    // The leftover .download file is 100000 bytes. The download must end with only the exact
    // model, so the leftover is neither appended to nor left behind.
    QFile stale(QDir(folder()).filePath(QStringLiteral("ggml-small.bin.download")));
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.write(QByteArray(100000, 'x'));
    stale.close();

    const WhisperModelStore::Fetch fetch = download();
    ASSERT_TRUE(fetch.error.isEmpty()) << fetch.error.toStdString();
    EXPECT_EQ(fetch.path, QDir(folder()).filePath(QStringLiteral("ggml-small.bin")));
    // The request path is the file name appended to the base URL.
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
    // A hash of 64 '0' characters, which the real bytes do not match.
    wrongHash.sha256Hex = QByteArray(64, '0');
    struct Case {
        const char* what;
        Served served;
        WhisperModelStore::Model model;
        QString error;
        bool nothingWritten = false; // refused before any of the body reached the disk
    };
    const QString wrongSize =
        QStringLiteral("The model download was refused: the server announced a file of the wrong size.");
    // Each case must fail with its exact message and leave the folder empty. The cases with
    // nothingWritten set are also refused before any byte of the body is stored.
    const std::vector<Case> cases = {
        {"hash mismatch", Served::whole, wrongHash,
         QStringLiteral("The downloaded model failed its integrity check.")},
        {"truncated body", Served::truncated, tinyModel(),
         QStringLiteral("The network connection was lost.")},
        {"missing on the server", Served::notFound, tinyModel(),
         QStringLiteral("The model download failed (HTTP 404).")},
        // Refused by its announced length; without one, stopped at the pinned
        // size, not written until the host stops.
        {"more than the pinned size", Served::oversized, tinyModel(), wrongSize, true},
        {"a body without end and without a length", Served::endless, tinyModel(),
         QStringLiteral("The downloaded model is larger than expected.")},
        {"10 GiB announced", Served::announcedHuge, tinyModel(), wrongSize, true},
        {"less than the model announced", Served::announcedShort, tinyModel(), wrongSize, true},
        {"hung up without a reply", Served::hungUp, tinyModel(), QStringLiteral("The network connection was lost.")},
    };
    for (const Case& c : cases) {
        serve(c.served);
        LogTail log;
        const WhisperModelStore::Fetch fetch = download(c.model);
        EXPECT_EQ(fetch.error, c.error) << c.what;
        if (c.nothingWritten) {
            // "after 0 bytes" in the log shows that the refusal came before anything was written.
            EXPECT_TRUE(log.contains(QStringLiteral("download failed after 0 bytes: ") + c.error)) << c.what;
        }
        EXPECT_TRUE(fetch.path.isEmpty()) << c.what;
        EXPECT_TRUE(folderEntries().isEmpty()) << c.what << ": " << folderEntries().join(',').toStdString();
    }

    // With the server stopped, the connection is refused. That yields its own message, and still
    // no file is left.
    server.stop();
    const WhisperModelStore::Fetch gone = download();
    EXPECT_EQ(gone.error, QStringLiteral("Could not connect to the server."));
    EXPECT_TRUE(folderEntries().isEmpty());
}

// The panel's model line follows the file: a failure is no longer told once
// the model is in place (put there by another run or by hand).
TEST_F(WhisperModelStoreTest, AModelInPlaceEndsAnEarlierFailure)
{
    // ModelDownloadStatus is shared, so it is reset to keep earlier tests from leaking their state
    // into this one.
    ModelDownloadStatus::shared().resetForTesting();
    serve(Served::notFound);
    const WhisperModelStore::Fetch failed = WhisperModelStore::ensure(tinyModel(), folder(), {server.baseUrl(), {}});
    ASSERT_FALSE(failed.error.isEmpty());
    EXPECT_TRUE(ModelDownloadStatus::shared().statusLine().startsWith(QStringLiteral("On-device model download failed")));

    // The model is written by hand into the exact place ensure() looks.
    ASSERT_TRUE(QDir().mkpath(folder()));
    QFile model(QDir(folder()).filePath(QStringLiteral("ggml-small.bin")));
    ASSERT_TRUE(model.open(QIODevice::WriteOnly));
    model.write(kModelBytes);
    model.close();
    const WhisperModelStore::Fetch found = WhisperModelStore::ensure(tinyModel(), folder(), {server.baseUrl(), {}});
    EXPECT_EQ(found.path, model.fileName());
    // Finding the file clears both the status line and the dictation message left by the earlier
    // failure.
    EXPECT_EQ(ModelDownloadStatus::shared().statusLine(), QString());
    EXPECT_EQ(ModelDownloadStatus::shared().dictationMessage(), QString());
}

// A download that cannot reach its host says why and where a model placed by
// hand goes, the whole path of the file the engine looks for; the floating
// message after a dictation stays short.
TEST_F(WhisperModelStoreTest, AFailedDownloadNamesWhereAModelPlacedByHandGoes)
{
    ModelDownloadStatus::shared().resetForTesting();
    // The test expects this address to refuse the connection, so the failure arrives without any
    // server.
    const WhisperModelStore::Fetch failed =
        WhisperModelStore::ensure(tinyModel(), folder(), {QStringLiteral("http://127.0.0.1:9"), {}});
    ASSERT_EQ(failed.error, QStringLiteral("Could not connect to the server."));
    const QString place = QDir(folder()).absoluteFilePath(QStringLiteral("ggml-small.bin"));
    // Three texts from one failure. The set-up message adds where to place the file. The status
    // line also says it is retried at the next start. The dictation message keeps only the cause.
    EXPECT_EQ(ModelDownloadStatus::shared().setUpMessage(),
              QStringLiteral("On-device model download failed: Could not connect to the server."
                             " To add it by hand, put the model file at ") + place);
    EXPECT_EQ(ModelDownloadStatus::shared().statusLine(),
              QStringLiteral("On-device model download failed: Could not connect to the server."
                             " It is tried again at the next start. To add it by hand, put the model file at ") + place);
    EXPECT_EQ(ModelDownloadStatus::shared().dictationMessage(),
              QStringLiteral("On-device model download failed: Could not connect to the server."));
    // Reset again, so the failure does not reach later tests.
    ModelDownloadStatus::shared().resetForTesting();
}

TEST_F(WhisperModelStoreTest, PlainHttpIsRefusedBeyondThisMachine)
{
    const WhisperModelStore::Fetch fetch =
        WhisperModelStore::download(tinyModel(), folder(), {QStringLiteral("http://example.invalid/models"), {}});
    EXPECT_EQ(fetch.error, QStringLiteral("The model download address must use HTTPS."));
    EXPECT_TRUE(folderEntries().isEmpty());

    // The refusal happens before any connection; the local server also saw nothing.
    EXPECT_TRUE(server.requestedPaths().isEmpty());
}

// Each redirect is checked as the first address is: plain http only to this
// machine. The redirect's own body never lands in the file.
TEST_F(WhisperModelStoreTest, EveryRedirectHopIsCheckedAsTheFirstAddressIs)
{
    const QString here = server.baseUrl();
    struct Case {
        const char* what;
        QStringList hops; // where the host's replies send the download, one reply each
        QString error;    // empty: the model lands
        int requests;     // requests the host saw
    };
    // This is one more redirect than allowed. For example, if kMaxRedirects were 3, the host would
    // answer four requests with redirects and the fourth redirect would be refused.
    QStringList endless;
    for (int i = 0; i <= WhisperModelStore::kMaxRedirects; ++i)
        endless << here + QStringLiteral("/again");
    // In the first case, localhost over http counts as this machine: two redirects plus the file
    // make 3 requests. In the refused cases, the request count shows that the store stops at the
    // hop that breaks the rule.
    const std::vector<Case> cases = {
        {"to this machine over http", {here + "/mirror/ggml-small.bin", "http://localhost:" + QString::number(server.port()) + "/b"},
         {}, 3},
        {"to another host's plain http", {"http://models.invalid/ggml-small.bin"},
         QStringLiteral("The model download address must use HTTPS."), 1},
        {"to another host's plain http on the second hop", {here + "/a", "http://models.invalid/ggml-small.bin"},
         QStringLiteral("The model download address must use HTTPS."), 2},
        {"somewhere not http at all", {"ftp://127.0.0.1/ggml-small.bin"},
         QStringLiteral("The model download address must use HTTPS."), 1},
        {"round and round", endless, QStringLiteral("The model download was redirected too many times."),
         WhisperModelStore::kMaxRedirects + 1},
    };
    for (const Case& c : cases) {
        server.clearRecords();
        // The list sits behind a shared_ptr so that every copy of the handler takes hops from one
        // list. Each request consumes one hop, and once the list is empty the whole file is
        // served.
        auto replies = std::make_shared<QStringList>(c.hops);
        server.setHandler([replies](const FakeRequest&) {
            if (replies->isEmpty())
                return modelReply(Served::whole);
            return FakeReply::text("moved", 302).header("Location", replies->takeFirst().toUtf8());
        });
        const WhisperModelStore::Fetch fetch = download();
        EXPECT_EQ(fetch.error, c.error) << c.what;
        EXPECT_EQ(server.requestCount(), c.requests) << c.what;
        const QStringList expected = c.error.isEmpty() ? QStringList{QStringLiteral("ggml-small.bin")} : QStringList{};
        EXPECT_EQ(folderEntries(), expected) << c.what;
        // The landed file is removed so the next case starts from an empty folder.
        QFile::remove(QDir(folder()).filePath(QStringLiteral("ggml-small.bin")));
    }
}

// A host that keeps sending a byte a second never lets the idle time-out
// fire; the minimum rate ends it, with no file left.
TEST_F(WhisperModelStoreTest, AHostDrippingBytesIsGivenUp)
{
    FakeReply drip = modelReply(Served::whole);
    drip.trickle(1, 1000);
    server.setHandler([drip](const FakeRequest&) { return drip; });
    QElapsedTimer clock;
    clock.start();
    // The download runs on another thread so the test can put a bound on its wait.
    auto fetch = std::async(std::launch::async, [this] {
        WhisperModelStore::Source source{server.baseUrl(), QString()};
        source.minimumRateSeconds = 1; // the real window is a minute
        return WhisperModelStore::download(tinyModel(), folder(), source);
    });
    // If the wait ends first, stopping the server below still lets get() return. The error then
    // differs, and the check after get() fails.
    const bool ended = fetch.wait_for(scaledWait(std::chrono::seconds(8))) == std::future_status::ready;
    EXPECT_TRUE(ended) << "still downloading after " << clock.elapsed() << " ms";
    if (!ended)
        server.stop(); // ends it as a lost connection
    const WhisperModelStore::Fetch result = fetch.get();
    EXPECT_EQ(result.error, QStringLiteral("The request timed out."));
    EXPECT_TRUE(result.path.isEmpty());
    EXPECT_TRUE(folderEntries().isEmpty()) << folderEntries().join(',').toStdString();
}

// The installed engine downloads by itself: no helper program beside it,
// only the engine's own program that OrvaneEngine hands its process to.
TEST_F(WhisperModelStoreTest, TheInstalledEngineNeedsNoFetchProgram)
{
    QTemporaryDir root;
    const QString bundle = BundleTree::installReal(root.filePath(QStringLiteral("opt")));
    const QString engine = BundleTree::engineExecutable(bundle);
    const QString program = BundleTree::engineProgram(bundle);
    ASSERT_TRUE(QFileInfo(engine).isExecutable()) << engine.toStdString();
    ASSERT_TRUE(QFileInfo(program).isExecutable()) << program.toStdString();
    QStringList files = QDir(QFileInfo(engine).absolutePath()).entryList(QDir::Files);
    files.sort();
    QStringList expected{QFileInfo(engine).fileName(), QFileInfo(program).fileName()};
    expected.sort();
    EXPECT_EQ(files, expected);
}

// The environment variable overrides the built-in HTTPS base. Unsetting it again keeps later tests
// on the built-in address.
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
    // An unknown model name gives an empty result.
    EXPECT_FALSE(WhisperModelStore::modelNamed(QStringLiteral("openai_whisper-huge")));
}

// openssl's test server over a certificate for 127.0.0.1 from a throw-away CA.
class TlsServer {
public:
    // Creates the certificates; ok is false if that fails. openssl s_server listens on port 0, so
    // the system picks a free port. -WWW serves files from the working directory, which makes the
    // model written into root available at /ggml-small.bin. The port is read from the ACCEPT line
    // of the merged output, and ok ends false if no port appears within the scaled wait.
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
        // Output builds up across polls because the ACCEPT line may arrive in pieces.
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
        // The server is killed and waited for, so the openssl process does not outlive the test.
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

    // The same server is accepted once its CA path is passed in the Source.
    const WhisperModelStore::Fetch trusted =
        WhisperModelStore::download(tinyModel(), folder(), {tls.baseUrl(), tls.caPath()});
    EXPECT_TRUE(trusted.error.isEmpty()) << trusted.error.toStdString();
    EXPECT_EQ(folderEntries(), QStringList{QStringLiteral("ggml-small.bin")});
}

} // namespace
