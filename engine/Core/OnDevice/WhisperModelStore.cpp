#include "Core/OnDevice/WhisperModelStore.h"

#include "Core/OnDevice/ModelDownloadStatus.h"
#include "Helpers/Base/DebugLog.h"
#include "platform/Dispatch.h"
#include "platform/HttpSession.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <unistd.h>

#ifndef ORVANE_MODEL_BASE_URL_DEFAULT
// A build may define its own default host, and Source::standard() lets the environment override
// either one.
#define ORVANE_MODEL_BASE_URL_DEFAULT "https://huggingface.co/ggerganov/whisper.cpp/resolve/main"
#endif

QString WhisperModelStore::modelInUse() { return QStringLiteral("openai_whisper-small"); }

std::optional<WhisperModelStore::Model> WhisperModelStore::modelNamed(const QString& logicalName)
{
    // Only the name modelInUse() returns is known; any other name yields none.
    if (logicalName == modelInUse())
        return Model{logicalName, QStringLiteral("ggml-small.bin"),
                     QByteArrayLiteral("1be3a9b2063867b937e64e2ec7483364a79917e157fa98c5d94b5c1fffea987b"),
                     487'601'967};
    return std::nullopt;
}

QString WhisperModelStore::builtInBaseUrl() { return QStringLiteral(ORVANE_MODEL_BASE_URL_DEFAULT); }

namespace {

bool isLoopback(const QUrl& url)
{
    const QString host = url.host();
    return host == QLatin1String("127.0.0.1") || host == QLatin1String("localhost") || host == QLatin1String("::1");
}

QString shown(const QUrl& url) { return url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery); }

} // namespace

bool WhisperModelStore::isAllowedAddress(const QUrl& url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    // HTTPS is allowed anywhere. Plain HTTP is allowed only when the host is one of the three
    // loopback spellings.
    return url.scheme() == QLatin1String("https") || (url.scheme() == QLatin1String("http") && isLoopback(url));
}

QString WhisperModelStore::refusedAddressText() { return QStringLiteral("The model download address must use HTTPS."); }

WhisperModelStore::Source WhisperModelStore::Source::standard()
{
    const QString fromEnv = qEnvironmentVariable("ORVANE_MODEL_BASE_URL");
    // An empty variable counts as unset. No CA bundle is given, so only the system store applies.
    return Source{fromEnv.isEmpty() ? builtInBaseUrl() : fromEnv, QString()};
}

WhisperModelStore::Fetch WhisperModelStore::ensure(const Model& model, const QString& folder, const Source& source)
{
    const QString path = QDir(folder).filePath(model.fileName);
    // A file already present is taken as it is, without the size or hash check download() applies.
    // It also clears an earlier failure shown to the user.
    if (QFileInfo(path).isFile()) {
        ModelDownloadStatus::shared().modelInPlace();
        return {path, QString()};
    }
    const Fetch fetch = download(model, folder, source);
    if (!fetch.error.isEmpty())
        ModelDownloadStatus::shared().failed(fetch.error, QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
    return fetch;
}

WhisperModelStore::Fetch WhisperModelStore::download(const Model& model, const QString& folder, const Source& source)
{
    QString base = source.baseUrl;
    // Trailing slashes are trimmed, so "host/dir/" and "host/dir" both give a single slash before
    // the file name.
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    const QUrl url(base + QLatin1Char('/') + model.fileName);
    // Checked before anything touches the disk, so a refused address creates no folder and no
    // file.
    if (!isAllowedAddress(url)) {
        debugLog(QStringLiteral("Model %1: refused download address %2").arg(model.logicalName, shown(url)));
        return {QString(), refusedAddressText()};
    }
    if (!QDir().mkpath(folder))
        return {QString(), QStringLiteral("The model folder could not be created.")};

    const QString path = QDir(folder).filePath(model.fileName);
    // One fixed temporary name: a download cut off by a crash is overwritten by
    // the next one instead of piling up half-gigabyte leftovers.
    QFile file(path + QStringLiteral(".download"));
    // Truncate discards whatever an earlier, interrupted download left behind.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {QString(), QStringLiteral("The model file could not be written.")};

    debugLog(QStringLiteral("Model %1: downloading %2").arg(model.logicalName, shown(url)));
    QCryptographicHash hash(QCryptographicHash::Sha256);
    qint64 written = 0;
    bool writeFailed = false;
    bool tooLarge = false;
    std::optional<QByteArray> wrongLength; // the length the server announced instead of the model's
    ModelDownloadStatus& status = ModelDownloadStatus::shared();
    // download() itself reports only the start, progress and finish. A failure reaches the status
    // through ensure().
    status.started();

    HttpRequest request;
    request.url = QString::fromUtf8(url.toEncoded());
    request.timeoutSeconds = kStallSeconds;
    request.connectTimeoutSeconds = kConnectTimeoutSeconds;
    request.maxRedirects = kMaxRedirects;
    request.redirectAllowed = [name = model.logicalName](const QUrl& next) {
        const bool allowed = isAllowedAddress(next);
        debugLog(QStringLiteral("Model %1: %2 redirect to %3").arg(name, allowed ? QStringLiteral("following") : QStringLiteral("refused"), shown(next)));
        return allowed;
    };
    request.minimumBytesPerSecond = kMinimumBytesPerSecond;
    request.minimumRateSeconds = source.minimumRateSeconds;
    request.maxReplyBytes = 64 * 1024; // the headers; the body goes to the file
    // A reply that announces another length than the pinned one is not the
    // model: refused before a byte of it reaches the disk.
    request.onResponseHead = [&](int status, const QList<HttpHeader>& headers) {
        // Non-200 heads pass, as do models of unknown size. Only the 200 reply's Content-Length is
        // compared, and a reply without one also passes.
        if (status != 200 || model.sizeBytes < 0)
            return true;
        for (const HttpHeader& header : headers) {
            if (header.name.compare("Content-Length", Qt::CaseInsensitive) != 0)
                continue;
            const QByteArray value = header.value.trimmed();
            const bool digits =
                !value.isEmpty() && std::all_of(value.cbegin(), value.cend(), [](char c) { return c >= '0' && c <= '9'; });
            bool ok = false;
            // Anything but plain digits counts as a mismatch: a sign, inner spaces, an empty
            // value, or a number toLongLong rejects.
            const qint64 length = digits ? value.toLongLong(&ok) : -1;
            if (!ok || length != model.sizeBytes) {
                // Only printable characters of the server's text reach the log.
                QByteArray shown = value.left(32);
                for (char& c : shown)
                    c = (c >= ' ' && c <= '~') ? c : '?';
                // The checks after the request test this flag before the transfer result, so the
                // size refusal is the error reported.
                wrongLength = shown;
                return false;
            }
        }
        return true;
    };
    request.bodySink = [&](QByteArrayView chunk) {
        // Past the pinned size it cannot be the model: stopped before the disk fills.
        if (model.sizeBytes >= 0 && written + chunk.size() > model.sizeBytes) {
            tooLarge = true;
            return false;
        }
        // A short write stops the transfer. The hash and the byte count advance only for bytes
        // that reached the file.
        if (file.write(chunk.data(), chunk.size()) != chunk.size()) {
            writeFailed = true;
            return false;
        }
        hash.addData(chunk);
        written += chunk.size();
        return true;
    };
    request.onProgress = [&status](std::int64_t received, std::int64_t expected) {
        status.progressed(received, expected);
        return true;
    };

    // A session of its own: the file is written on that session's thread,
    // never in the way of the engine's other requests.
    HttpSession::Configuration configuration;
    configuration.caFile = source.caBundlePath;
    configuration.label = QStringLiteral("model");
    // The application waits for background work as it closes: a large download
    // must not hold the engine's exit hostage.
    const HttpResult fetched =
        performBlocking(*HttpSession::create(std::move(configuration)), request, {}, &Dispatch::isShuttingDown);

    QString error;
    // Order matters. The callbacks' flags explain a stopped transfer better than the network error
    // it produces, so they come first; the hash is checked last, and only for a finished 200
    // reply.
    if (writeFailed) {
        error = QStringLiteral("The model file could not be written.");
    } else if (wrongLength) {
        debugLog(QStringLiteral("Model %1: the server announced %2 bytes, the model has %3")
                     .arg(model.logicalName, QString::fromLatin1(*wrongLength))
                     .arg(model.sizeBytes));
        error = QStringLiteral("The model download was refused: the server announced a file of the wrong size.");
    } else if (tooLarge) {
        error = QStringLiteral("The downloaded model is larger than expected.");
    } else if (const auto* failure = std::get_if<NetworkError>(&fetched)) {
        if (failure->code == NetworkError::kBadURL)
            error = refusedAddressText(); // a redirect to where the model may not come from
        else if (failure->code == NetworkError::kTooManyRedirects)
            error = QStringLiteral("The model download was redirected too many times.");
        else
            error = failure->errorDescription;
    } else if (const int code = std::get<HttpResponse>(fetched).statusCode; code != 200) {
        error = QStringLiteral("The model download failed (HTTP %1).").arg(code);
    } else if (hash.result().toHex() != model.sha256Hex) {
        error = QStringLiteral("The downloaded model failed its integrity check.");
    }

    // Flushed and synced before the rename, so the data is handed to the disk before the file
    // takes the model's name.
    if (error.isEmpty() && (!file.flush() || ::fsync(file.handle()) != 0))
        error = QStringLiteral("The model file could not be written.");
    file.close();
    // The temporary file sits in the same folder, so the POSIX rename replaces the final name in a
    // single step.
    if (error.isEmpty() && ::rename(QFile::encodeName(file.fileName()).constData(), QFile::encodeName(path).constData()) != 0)
        error = QStringLiteral("The model file could not be written.");
    if (!error.isEmpty()) {
        // Removed by its temporary name, so a failed or refused download leaves no partial file
        // behind.
        file.remove();
        debugLog(QStringLiteral("Model %1: download failed after %2 bytes: %3").arg(model.logicalName).arg(written).arg(error));
        return {QString(), error};
    }
    // Finish is reported only once the file is in place under its final name.
    status.finished();
    debugLog(QStringLiteral("Model %1: downloaded %2 bytes").arg(model.logicalName).arg(written));
    return {path, QString()};
}
