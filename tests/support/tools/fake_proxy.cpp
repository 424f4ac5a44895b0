// A stand-in transcription proxy for manual and end-to-end runs:
//   fake_proxy [--port N] [--tls-dir DIR] [--text "transcript"] [--delay-ms N]
//              [--stream] [--commit-delay-ms N]
// Registers devices, answers uploads with the given transcript and formatting
// calls with the transcript tidied, and prints one line per request. With
// --stream it also serves the stream on the same address, answering each
// commit with the transcript (after --commit-delay-ms).
// With --tls-dir it serves HTTPS with a throw-away authority written there
// (trust DIR/test-ca.pem). Runs until SIGINT or SIGTERM.

#include "support/FakeProxy.h"
#include "support/FakeWebSocketServer.h"
#include "support/TestCertificates.h"

#include <QCoreApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>

#include <csignal>
#include <chrono>
#include <memory>
#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    // Port 0 lets the proxy pick one; the real address is printed as "listening <url>" once it
    // starts.
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Port (0: any)."), QStringLiteral("port"), QStringLiteral("0"));
    const QCommandLineOption tlsOption(QStringLiteral("tls-dir"), QStringLiteral("Serve HTTPS; certificates go here."), QStringLiteral("dir"));
    const QCommandLineOption textOption(QStringLiteral("text"), QStringLiteral("Transcript to return."), QStringLiteral("text"),
                                        QStringLiteral("Hello from the fake proxy."));
    const QCommandLineOption delayOption(QStringLiteral("delay-ms"), QStringLiteral("Delay before each reply."), QStringLiteral("ms"),
                                         QStringLiteral("0"));
    const QCommandLineOption streamOption(QStringLiteral("stream"), QStringLiteral("Serve the live stream too (plain HTTP only)."));
    const QCommandLineOption commitDelayOption(QStringLiteral("commit-delay-ms"), QStringLiteral("Delay before the stream's answer to a commit."),
                                               QStringLiteral("ms"), QStringLiteral("0"));
    parser.addOptions({portOption, tlsOption, textOption, delayOption, streamOption, commitDelayOption});
    parser.process(app);

    FakeProxy::Options options;
    // toUInt() gives 0 for text that is not a number, and values above 65535 wrap in the cast to
    // quint16.
    options.port = static_cast<quint16>(parser.value(portOption).toUInt());
    if (parser.isSet(tlsOption)) {
        const QString dir = parser.value(tlsOption);
        QDir().mkpath(dir);
        // The directory is created first if missing; if the certificates cannot be made, the
        // program ends with status 1.
        const auto certs = TestCertificates::create(dir);
        if (!certs) {
            std::fprintf(stderr, "fake_proxy: could not make certificates in %s\n", qPrintable(dir));
            return 1;
        }
        // FakeProxy::tls() returns fresh Options, so the port parsed earlier is saved and put back
        // over them.
        const quint16 port = options.port;
        options = FakeProxy::tls(certs->certPath, certs->keyPath);
        options.port = port;
        // The authority's path goes to stdout as "trust <path>" for clients that must accept the
        // throw-away certificate.
        std::printf("trust %s\n", qPrintable(certs->caPath));
    }

    const QByteArray transcript = parser.value(textOption).toUtf8();
    const int delay = parser.value(delayOption).toInt();
    // Blocked before the server's threads start, so sigwait below receives them.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::unique_ptr<FakeWebSocketServer> stream;
    // The stream is served only over plain HTTP; with --tls-dir, --stream is ignored.
    if (parser.isSet(streamOption) && !parser.isSet(tlsOption)) {
        FakeWebSocketServer::Script script;
        // Each commit is answered with one compact JSON result carrying the same transcript as
        // uploads, marked plain format from a "fake" provider with no fallback.
        script.commitReplies = {QJsonDocument(QJsonObject{{QStringLiteral("type"), QStringLiteral("result")},
                                                          {QStringLiteral("text"), QString::fromUtf8(transcript)},
                                                          {QStringLiteral("format"), QStringLiteral("plain")},
                                                          {QStringLiteral("provider"), QStringLiteral("fake")},
                                                          {QStringLiteral("fallback"), false}})
                                    .toJson(QJsonDocument::Compact)};
        // A value that is not a number becomes a 0 ms delay.
        script.commitReplyDelay = std::chrono::milliseconds(parser.value(commitDelayOption).toInt());
        stream = std::make_unique<FakeWebSocketServer>(script);
        // The proxy takes the stream server's port as its upgrade port, so clients reach the
        // stream through the proxy's own address.
        options.upgradePort = stream->port();
    }
    FakeProxy proxy(options);
    // The handler captures transcript and delay by reference; both are declared before proxy, so
    // they outlive it.
    proxy.setHandler([&](const FakeRequest& r) {
        // Every request is logged as "METHOD path" and flushed at once, so a process reading
        // through a pipe sees it immediately.
        std::printf("%s %s\n", r.method.constData(), r.path.constData());
        std::fflush(stdout);
        FakeReply reply;
        if (r.method == "HEAD") {
            reply = FakeReply{};
        } else if (r.path == "/register-device") {
            // Each registration gets a new random token: "ovd_" followed by a 64-bit random value
            // in hex with no leading zeros.
            const QByteArray hex = QByteArray::number(QRandomGenerator::global()->generate64(), 16);
            reply = FakeReply::json(QJsonDocument(QJsonObject{{QStringLiteral("token"), QStringLiteral("ovd_") + QString::fromLatin1(hex)}})
                                        .toJson(QJsonDocument::Compact));
        } else if (r.path == "/transcribe") {
            // X-Timing-Groq reports the --delay-ms value, the same delay applied to the reply
            // below.
            reply = FakeReply::json(QJsonDocument(QJsonObject{{QStringLiteral("text"), QString::fromUtf8(transcript)}})
                                        .toJson(QJsonDocument::Compact))
                        .header("X-Timing-Auth", "1")
                        .header("X-Timing-Groq", QByteArray::number(delay));
        } else if (r.path == "/format-v2") {
            // The reply echoes the request's "transcript" field with surrounding whitespace
            // trimmed, inside a choices array of assistant messages; a body that is not a JSON
            // object gives empty content.
            const QString raw = QJsonDocument::fromJson(r.body).object().value(QStringLiteral("transcript")).toString();
            const QJsonObject message{{QStringLiteral("role"), QStringLiteral("assistant")}, {QStringLiteral("content"), raw.trimmed()}};
            reply = FakeReply::json(QJsonDocument(QJsonObject{{QStringLiteral("choices"), QJsonArray{QJsonObject{{QStringLiteral("message"), message}}}}})
                                        .toJson(QJsonDocument::Compact))
                        .header("X-Format-Provider", "fake")
                        .header("X-Format-Latency", "1");
        } else if (r.path == "/report" || r.path == "/api/metrics/ingest") {
            reply = FakeReply::json("{}");
        } else {
            // Any other path gets a plain-text 404.
            reply = FakeReply::text("not found", 404);
        }
        // The delay applies to every reply, HEAD and 404s included.
        reply.delayMs = delay;
        return reply;
    });
    if (!proxy.start()) {
        std::fprintf(stderr, "fake_proxy: could not listen\n");
        return 1;
    }
    std::printf("listening %s\n", qPrintable(proxy.baseUrl()));
    std::fflush(stdout);

    int signal = 0;
    // No Qt event loop runs in this thread; it only waits here for SIGINT or SIGTERM while
    // requests are answered on the server's own threads.
    sigwait(&set, &signal);
    // The proxy stops before exit; the stream server, if any, is destroyed after it because stream
    // was declared earlier.
    proxy.stop();
    return 0;
}
