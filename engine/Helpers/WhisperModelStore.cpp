#include "Helpers/WhisperModelStore.h"

#include "Helpers/DebugLog.h"
#include "platform/NetworkError.h"
#include "platform/Dispatch.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <curl/curl.h>

#include <cstdio>
#include <memory>
#include <unistd.h>
#include <mutex>

#ifndef ORVANE_MODEL_BASE_URL_DEFAULT
#define ORVANE_MODEL_BASE_URL_DEFAULT "https://huggingface.co/ggerganov/whisper.cpp/resolve/main"
#endif

namespace {

struct Sink {
    QFile* file = nullptr;
    QCryptographicHash hash{QCryptographicHash::Sha256};
    qint64 written = 0;
    bool writeFailed = false;
};

size_t writeBody(char* data, size_t size, size_t count, void* user)
{
    auto* sink = static_cast<Sink*>(user);
    const qint64 bytes = static_cast<qint64>(size * count);
    if (sink->file->write(data, bytes) != bytes) {
        sink->writeFailed = true;
        return 0;
    }
    sink->hash.addData(QByteArrayView(data, bytes));
    sink->written += bytes;
    return static_cast<size_t>(bytes);
}

// The application waits for background work as it closes: a large download
// must not hold the engine's exit hostage.
int abortWhenClosing(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return Dispatch::isShuttingDown() ? 1 : 0;
}

QString describe(CURLcode code)
{
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return NetworkError::cannotFindHost().description;
    case CURLE_COULDNT_CONNECT:
        return NetworkError::cannotConnect().description;
    case CURLE_ABORTED_BY_CALLBACK:
        return NetworkError::cancelled().description;
    case CURLE_OPERATION_TIMEDOUT:
        return NetworkError::timedOut().description;
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
        return NetworkError::connectionLost().description;
    case CURLE_PEER_FAILED_VERIFICATION:
        return NetworkError::certificateUntrusted().description;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
        return NetworkError::secureConnectionFailed().description;
    default:
        return QStringLiteral("The model download failed: %1").arg(QString::fromUtf8(curl_easy_strerror(code)));
    }
}

bool isLoopback(const QUrl& url)
{
    const QString host = url.host();
    return host == QLatin1String("127.0.0.1") || host == QLatin1String("localhost") || host == QLatin1String("::1");
}

} // namespace

std::optional<WhisperModelStore::Model> WhisperModelStore::modelNamed(const QString& logicalName)
{
    if (logicalName == QLatin1String("openai_whisper-small"))
        return Model{logicalName, QStringLiteral("ggml-small.bin"),
                     QByteArrayLiteral("1be3a9b2063867b937e64e2ec7483364a79917e157fa98c5d94b5c1fffea987b")};
    return std::nullopt;
}

QString WhisperModelStore::builtInBaseUrl() { return QStringLiteral(ORVANE_MODEL_BASE_URL_DEFAULT); }

WhisperModelStore::Source WhisperModelStore::Source::standard()
{
    const QString fromEnv = qEnvironmentVariable("ORVANE_MODEL_BASE_URL");
    return Source{fromEnv.isEmpty() ? builtInBaseUrl() : fromEnv, QString()};
}

WhisperModelStore::Fetch WhisperModelStore::ensure(const Model& model, const QString& folder, const Source& source)
{
    const QString path = QDir(folder).filePath(model.fileName);
    if (QFileInfo(path).isFile())
        return {path, QString()};
    return download(model, folder, source);
}

WhisperModelStore::Fetch WhisperModelStore::download(const Model& model, const QString& folder, const Source& source)
{
    static std::once_flag curlInit;
    std::call_once(curlInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    QString base = source.baseUrl;
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    const QUrl url(base + QLatin1Char('/') + model.fileName);
    // Model weights come over TLS; plain HTTP only to this machine (tests, development).
    const bool https = url.scheme() == QLatin1String("https");
    if (!url.isValid() || !(https || (url.scheme() == QLatin1String("http") && isLoopback(url)))) {
        debugLog(QStringLiteral("Model %1: refused download address %2").arg(model.logicalName, url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery)));
        return {QString(), QStringLiteral("The model download address must use HTTPS.")};
    }
    if (!QDir().mkpath(folder))
        return {QString(), QStringLiteral("The model folder could not be created.")};

    const QString path = QDir(folder).filePath(model.fileName);
    // One fixed temporary name: a download cut off by a crash is overwritten by
    // the next one instead of piling up half-gigabyte leftovers.
    QFile file(path + QStringLiteral(".download"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {QString(), QStringLiteral("The model file could not be written.")};

    debugLog(QStringLiteral("Model %1: downloading %2").arg(model.logicalName, url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery)));
    Sink sink;
    sink.file = &file;
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl)
        return {QString(), QStringLiteral("The model download could not start.")};
    const QByteArray urlBytes = url.toEncoded();
    const QByteArray caBytes = QFile::encodeName(source.caBundlePath);
    CURL* h = curl.get();
    curl_easy_setopt(h, CURLOPT_URL, urlBytes.constData());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, https ? "https" : "http");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, https ? "https" : "http");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!caBytes.isEmpty())
        curl_easy_setopt(h, CURLOPT_CAINFO, caBytes.constData());
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, kStallBytes);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, kStallWindowSeconds);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, writeBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, abortWhenClosing);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);

    const CURLcode code = curl_easy_perform(h);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);

    QString error;
    if (sink.writeFailed)
        error = QStringLiteral("The model file could not be written.");
    else if (code != CURLE_OK)
        error = describe(code);
    else if (status != 200)
        error = QStringLiteral("The model download failed (HTTP %1).").arg(status);
    else if (sink.hash.result().toHex() != model.sha256Hex)
        error = QStringLiteral("The downloaded model failed its integrity check.");

    if (error.isEmpty() && (!file.flush() || ::fsync(file.handle()) != 0))
        error = QStringLiteral("The model file could not be written.");
    file.close();
    if (error.isEmpty() && ::rename(QFile::encodeName(file.fileName()).constData(), QFile::encodeName(path).constData()) != 0)
        error = QStringLiteral("The model file could not be written.");
    if (!error.isEmpty()) {
        file.remove();
        debugLog(QStringLiteral("Model %1: download failed after %2 bytes: %3").arg(model.logicalName).arg(sink.written).arg(error));
        return {QString(), error};
    }
    debugLog(QStringLiteral("Model %1: downloaded %2 bytes").arg(model.logicalName).arg(sink.written));
    return {path, QString()};
}
