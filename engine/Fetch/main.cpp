// orvane-fetch: the engine's model download, in a process of its own so that
// libcurl and its TLS stack are never mapped in the engine. Runs one request
// with the platform's HTTP session (the same certificate checks, proxy
// settings and redirect rules as the engine's own requests) and writes the
// reply as records on standard output (Helpers/ModelFetchProtocol.h). It
// writes no file.

#include "Helpers/ModelFetchProtocol.h"
#include "platform/HttpSession.h"
#include "platform/WriteAll.h"

#include <QStringList>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

std::mutex g_outputLock;

void send(const QByteArray& record)
{
    std::lock_guard lock(g_outputLock);
    // Nobody reads any more: the engine went away, so does the download.
    if (!writeAll(STDOUT_FILENO, record.constData(), static_cast<std::size_t>(record.size())))
        std::_Exit(1);
}

} // namespace

int main(int argc, char** argv)
{
    // Gone with the engine, even when it could not kill this process itself.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);

    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    QString invalid;
    const std::optional<ModelFetchProtocol::Request> request = ModelFetchProtocol::fromArguments(arguments, &invalid);
    if (!request) {
        std::fprintf(stderr, "%s: %s\nUsage: %s --url URL [--ca-file PEM] [--connect-timeout S] [--stall-timeout S]"
                             " [--max-redirects N] [--max-bytes N]\n",
                     ModelFetchProtocol::kProgramName, qPrintable(invalid), ModelFetchProtocol::kProgramName);
        send(ModelFetchProtocol::errorRecord(invalid));
        return 2;
    }
    if (::isatty(STDOUT_FILENO)) {
        std::fprintf(stderr, "%s: writes records for the engine; its output is not for a terminal.\n",
                     ModelFetchProtocol::kProgramName);
        return 2;
    }

    qint64 received = 0;
    bool tooLarge = false;
    HttpRequest http;
    http.url = request->url;
    http.timeoutSeconds = request->stallSeconds;
    http.connectTimeoutSeconds = request->connectTimeoutSeconds;
    http.maxRedirects = request->maxRedirects;
    http.maxReplyBytes = 64 * 1024; // the headers; the body streams out
    http.bodySink = [&](QByteArrayView chunk) {
        if (request->maxBytes >= 0 && received + chunk.size() > request->maxBytes) {
            tooLarge = true;
            return false;
        }
        send(ModelFetchProtocol::bodyRecord(chunk));
        received += chunk.size();
        return true;
    };
    std::int64_t lastReceived = -1;
    std::int64_t lastExpected = -1;
    http.onProgress = [&](std::int64_t bytes, std::int64_t expected) {
        if (bytes != lastReceived || expected != lastExpected)
            send(ModelFetchProtocol::progressRecord(bytes, expected));
        lastReceived = bytes;
        lastExpected = expected;
        return true;
    };

    HttpSession::Configuration configuration;
    configuration.caFile = request->caFile;
    configuration.label = QStringLiteral("model");
    const HttpResult result = performBlocking(*HttpSession::create(std::move(configuration)), http);

    if (tooLarge)
        send(ModelFetchProtocol::tooLargeRecord());
    else if (const auto* response = std::get_if<HttpResponse>(&result))
        send(ModelFetchProtocol::statusRecord(response->statusCode));
    else
        send(ModelFetchProtocol::errorRecord(std::get<NetworkError>(result).errorDescription));
    return 0;
}
