/*
 * Maps a logical model name to a pinned file name, byte size and SHA-256, and makes sure that file
 * sits in a folder. ensure returns a file already present at once; otherwise download streams it
 * through ModelFetchProcess into a fixed ".download" temporary. While writing, it counts and
 * hashes each chunk, then checks the result, syncs it and renames it to the final name.
 * ModelDownloadStatus's shared instance hears of the start, progress, finish, failure or an
 * already present model. Source carries the base address, which comes from the environment or the
 * built-in default.
 */
#include "Helpers/WhisperModelStore.h"

#include "Helpers/DebugLog.h"
#include "Helpers/ModelDownloadStatus.h"
#include "Helpers/ModelFetchProcess.h"
#include "Helpers/ModelFetchProtocol.h"
#include "platform/Dispatch.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <cstdio>
#include <unistd.h>

#ifndef ORVANE_MODEL_BASE_URL_DEFAULT
// Guarded by ifndef so the build can supply its own default; at run time Source::standard still
// prefers the environment variable.
#define ORVANE_MODEL_BASE_URL_DEFAULT "https://huggingface.co/ggerganov/whisper.cpp/resolve/main"
#endif

// Only one logical name is known; any other name gets no model.
std::optional<WhisperModelStore::Model> WhisperModelStore::modelNamed(const QString& logicalName)
{
    if (logicalName == QLatin1String("openai_whisper-small"))
        return Model{logicalName, QStringLiteral("ggml-small.bin"),
                     QByteArrayLiteral("1be3a9b2063867b937e64e2ec7483364a79917e157fa98c5d94b5c1fffea987b"),
                     487'601'967};
    return std::nullopt;
}

QString WhisperModelStore::defaultFetchProgram() { return ModelFetchProcess::defaultProgram(); }

QString WhisperModelStore::builtInBaseUrl() { return QStringLiteral(ORVANE_MODEL_BASE_URL_DEFAULT); }

WhisperModelStore::Source WhisperModelStore::Source::standard()
{
    // An empty variable counts as unset and falls back to builtInBaseUrl.
    const QString fromEnv = qEnvironmentVariable("ORVANE_MODEL_BASE_URL");
    return Source{fromEnv.isEmpty() ? builtInBaseUrl() : fromEnv, QString()};
}

WhisperModelStore::Fetch WhisperModelStore::ensure(const Model& model, const QString& folder, const Source& source)
{
    const QString path = QDir(folder).filePath(model.fileName);
    // Any regular file at the final path is returned as it is, with no hash or size check.
    if (QFileInfo(path).isFile()) {
        ModelDownloadStatus::shared().modelInPlace();
        return {path, QString()};
    }
    const Fetch fetch = download(model, folder, source);
    // Failures reach the shared status here, since download reports only its start, progress and
    // success.
    if (!fetch.error.isEmpty())
        ModelDownloadStatus::shared().failed(fetch.error);
    return fetch;
}

WhisperModelStore::Fetch WhisperModelStore::download(const Model& model, const QString& folder, const Source& source)
{
    QString base = source.baseUrl;
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    const QUrl url(base + QLatin1Char('/') + model.fileName);
    // The address is checked before any folder or file is made, so a refused address touches
    // nothing on disk; logs drop user info and query.
    if (!ModelFetchProtocol::isAllowedAddress(url)) {
        debugLog(QStringLiteral("Model %1: refused download address %2").arg(model.logicalName, url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery)));
        return {QString(), ModelFetchProtocol::refusedAddressText()};
    }
    if (!QDir().mkpath(folder))
        return {QString(), QStringLiteral("The model folder could not be created.")};

    const QString path = QDir(folder).filePath(model.fileName);
    // One fixed temporary name: a download cut off by a crash is overwritten by
    // the next one instead of piling up half-gigabyte leftovers.
    QFile file(path + QStringLiteral(".download"));
    // Truncate discards whatever an earlier cut-off attempt left in the temporary.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {QString(), QStringLiteral("The model file could not be written.")};

    debugLog(QStringLiteral("Model %1: downloading %2").arg(model.logicalName, url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery)));
    QCryptographicHash hash(QCryptographicHash::Sha256);
    qint64 written = 0;
    bool writeFailed = false;
    bool tooLarge = false;

    ModelFetchProtocol::Request request;
    request.url = QString::fromUtf8(url.toEncoded());
    request.caFile = source.caBundlePath;
    request.connectTimeoutSeconds = kConnectTimeoutSeconds;
    request.stallSeconds = kStallSeconds;
    request.maxRedirects = kMaxRedirects;
    // Past the pinned size it cannot be the model: stopped before the disk fills.
    request.maxBytes = model.sizeBytes;

    ModelDownloadStatus& status = ModelDownloadStatus::shared();
    status.started();
    ModelFetchProcess::Callbacks callbacks;
    callbacks.body = [&](QByteArrayView chunk) {
        // A negative pinned size disables this cap. Example: with 487,601,967 pinned and
        // 487,600,000 written, a 2,000-byte chunk would reach 487,602,000, so tooLarge is set and
        // false stops the fetch before that chunk is written.
        if (model.sizeBytes >= 0 && written + chunk.size() > model.sizeBytes) {
            tooLarge = true;
            return false;
        }
        if (file.write(chunk.data(), chunk.size()) != chunk.size()) {
            writeFailed = true;
            return false;
        }
        // The hash covers exactly the bytes that reached the file.
        hash.addData(chunk);
        written += chunk.size();
        return true;
    };
    callbacks.progress = [&status](qint64 received, qint64 expected) { status.progressed(received, expected); };
    // The application waits for background work as it closes: a large download
    // must not hold the engine's exit hostage.
    callbacks.cancelled = [] { return Dispatch::isShuttingDown(); };
    // The callbacks capture this frame's locals by reference: file, hash, written and the failure
    // flags.
    const ModelFetchProcess::Outcome fetched = ModelFetchProcess::run(source.fetchProgram, request, callbacks);

    QString error;
    // The first matching cause wins: a local write failure, then oversize, transport error, HTTP
    // status and finally the hash. The hash is compared only when everything else passed, as
    // lowercase hex against the pinned value.
    if (writeFailed)
        error = QStringLiteral("The model file could not be written.");
    else if (tooLarge || fetched.tooLarge)
        error = QStringLiteral("The downloaded model is larger than expected.");
    else if (!fetched.error.isEmpty())
        error = fetched.error;
    else if (fetched.statusCode != 200)
        error = QStringLiteral("The model download failed (HTTP %1).").arg(fetched.statusCode);
    else if (hash.result().toHex() != model.sha256Hex)
        error = QStringLiteral("The downloaded model failed its integrity check.");

    // Flushed and synced before the rename, so the contents are on disk before the file takes its
    // final name.
    if (error.isEmpty() && (!file.flush() || ::fsync(file.handle()) != 0))
        error = QStringLiteral("The model file could not be written.");
    file.close();
    // The temporary lives in the same folder, so a POSIX rename makes the final path appear whole
    // or not at all.
    if (error.isEmpty() && ::rename(QFile::encodeName(file.fileName()).constData(), QFile::encodeName(path).constData()) != 0)
        error = QStringLiteral("The model file could not be written.");
    if (!error.isEmpty()) {
        // On any error the temporary is removed and the final path is left as it was.
        file.remove();
        debugLog(QStringLiteral("Model %1: download failed after %2 bytes: %3").arg(model.logicalName).arg(written).arg(error));
        return {QString(), error};
    }
    // finished is reported only after a verified file is in place.
    status.finished();
    debugLog(QStringLiteral("Model %1: downloaded %2 bytes").arg(model.logicalName).arg(written));
    return {path, QString()};
}
