#include "Helpers/Telemetry/CrashReporter.h"

#include "Helpers/Account/DeviceIdentifier.h"
#include "Helpers/Account/DeviceTokenManager.h"
#include "Helpers/Base/BuildConfig.h"
#include "Helpers/Base/DebugLog.h"
#include "Helpers/Base/IsoDate.h"
#include "Shared/SafeFile.h"
#include "platform/CrashCapture.h"
#include "platform/Dispatch.h"
#include "platform/HttpSession.h"
#include "platform/XdgPaths.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QSysInfo>
#include <QUrl>

#include <mutex>

namespace {

const QString kNoLogFile = QStringLiteral("(no log file found)");
const QString kTranscriptCut = QStringLiteral("[transcript redacted]");

struct Pending {
    std::optional<CrashReporter::Report> report;
    QString crashFile;
    QString movedAside; // a damaged crash file, to be logged once the log runs
};

std::mutex g_mutex;
Pending g_pending;

const QStringList& transcriptMarkers()
{
    static const QStringList markers = {QStringLiteral("⑥"), QStringLiteral("⑦"), QStringLiteral("⑧"),
                                        QStringLiteral("[WS] partial"), QStringLiteral("[WS] transcript"),
                                        QStringLiteral("[WS] result")};
    return markers;
}

// "[HH:mm:ss.SSS] [" opens every entry; other lines continue the one before.
bool isEntryStart(const QString& piece)
{
    static const QRegularExpression head(QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d\\] \\["));
    return head.match(piece).hasMatch();
}

// The piece up to its last "): " (else ": ") and the cut notice, when it holds a
// transcript marker; none when it stays as it is.
std::optional<QString> cutTranscript(const QString& piece)
{
    bool marked = false;
    for (const QString& marker : transcriptMarkers()) {
        if (piece.contains(marker)) {
            marked = true;
            break;
        }
    }
    if (!marked)
        return std::nullopt;
    qsizetype at = piece.lastIndexOf(QStringLiteral("): "));
    qsizetype length = 3;
    if (at < 0) {
        at = piece.lastIndexOf(QStringLiteral(": "));
        length = 2;
    }
    if (at < 0)
        return std::nullopt;
    return piece.left(at + length) + kTranscriptCut;
}

QString crashErrorType(CrashCapture::Kind kind)
{
    return kind == CrashCapture::Kind::uncaughtException ? QStringLiteral("UncaughtException") : QStringLiteral("Signal");
}

} // namespace

QString CrashReporter::crashFilePath() { return crashFilePath(DebugLog::defaultFolder()); }

QString CrashReporter::crashFilePath(const QString& folder) { return folder + QStringLiteral("/crash-pending.txt"); }

void CrashReporter::configure() { configure(DebugLog::defaultFolder()); }

void CrashReporter::configure(const QString& folder)
{
    const QString crashFile = crashFilePath(folder);
    {
        std::lock_guard lock(g_mutex);
        g_pending = Pending{};
        g_pending.crashFile = crashFile;
        if (const auto record = CrashCapture::read(crashFile)) {
            // The crash file names the log: only the engine's own, in this folder, is read.
            const bool ownLog = QFileInfo(record->logPath).absolutePath() == QFileInfo(folder).absoluteFilePath();
            g_pending.report = Report{crashErrorType(record->kind), record->message, record->stackTrace,
                                      ownLog ? readLogTail(record->logPath, kLogTailLines) : kNoLogFile};
        } else if (SafeFile::kindOf(crashFile, SafeFile::Links::refuse) != SafeFile::Kind::missing) {
            // Kept for a look by hand rather than sent half-read or lost.
            const QString aside = crashFile + QStringLiteral(".corrupt-")
                + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
            if (QFile::rename(crashFile, aside))
                g_pending.movedAside = aside;
        }
    }
    XdgPaths::ensurePrivateDir(folder);
    CrashCapture::install(crashFile, folder + QStringLiteral("/debug.log"));
}

std::optional<CrashReporter::Report> CrashReporter::pendingReport()
{
    std::lock_guard lock(g_mutex);
    return g_pending.report;
}

void CrashReporter::sendPendingReport()
{
    Pending pending;
    {
        std::lock_guard lock(g_mutex);
        pending = std::exchange(g_pending, Pending{});
    }
    if (!pending.movedAside.isEmpty())
        debugLog(QStringLiteral("CrashReporter: Unreadable crash file moved aside to ") + pending.movedAside);
    if (!pending.report)
        return;
    // One report per crash: gone whether or not the send gets through.
    QFile::remove(pending.crashFile);
    debugLog(QStringLiteral("CrashReporter: Previous run ended with a crash (%1) — sending report").arg(pending.report->errorType));
    // The credentials come from the keychain, which may take its time.
    Dispatch::runInBackground([report = *pending.report] { sendReport(report); });
}

QByteArray CrashReporter::reportBody(const Report& report)
{
    const QString version = BuildConfig::version();
    QJsonObject object{
        {QStringLiteral("errorType"), report.errorType.left(64)},
        {QStringLiteral("message"), report.message.left(kMaxMessageChars)},
        {QStringLiteral("stackTrace"), report.stackTrace.left(kMaxStackChars)},
        {QStringLiteral("logTail"), report.logTail.right(kMaxLogTailBytes)},
        {QStringLiteral("appVersion"), version.isEmpty() ? QStringLiteral("unknown") : version},
        {QStringLiteral("osVersion"), osVersion()},
        {QStringLiteral("timestamp"), IsoDate::format(QDateTime::currentDateTimeUtc())},
    };
    QByteArray body = QJsonDocument(object).toJson(QJsonDocument::Compact);
    // Escapes can swell the text: the log tail gives way (its newest end stays).
    for (QString tail = report.logTail.right(kMaxLogTailBytes); body.size() > kMaxBodyBytes && !tail.isEmpty();) {
        tail = tail.right(tail.size() / 2);
        object.insert(QStringLiteral("logTail"), tail);
        body = QJsonDocument(object).toJson(QJsonDocument::Compact);
    }
    return body;
}

void CrashReporter::sendReport(const Report& report)
{
    const QString base = BuildConfig::proxyBase();
    if (base.isEmpty()) {
        debugLog(QStringLiteral("CrashReporter: No proxy URL configured, skipping report"));
        return;
    }
    const QUrl url(base + QStringLiteral("/report"));
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        return;

    HttpRequest request;
    request.url = url.toString();
    request.method = "POST";
    request.timeoutSeconds = kRequestTimeout;
    request.setHeader("Content-Type", "application/json");
    DeviceTokenManager& tokens = DeviceTokenManager::shared();
    tokens.waitUntilLoaded(); // on a pool thread: a stored token goes with the report
    if (const auto token = tokens.token(); token && !token->isEmpty())
        request.setHeader("Authorization", "Bearer " + token->toUtf8());
    request.setHeader("X-Device-ID", DeviceIdentifier::shared().analyticsId().toUtf8());
    HttpSession::noCache()->start(request, reportBody(report), [](const HttpResult&) {});
}

QString CrashReporter::redactLine(const QString& line)
{
    static const QRegularExpression bearer(QStringLiteral("Bearer [^ \"]+"));
    static const QRegularExpression appToken(QStringLiteral("orvane_[a-zA-Z0-9_]+"));
    const QString prefix = BuildConfig::deviceTokenPrefix();
    const QRegularExpression deviceToken(QRegularExpression::escape(prefix) + QStringLiteral("[a-f0-9]+"));

    QString out = line;
    out.replace(bearer, QStringLiteral("Bearer [REDACTED]"));
    if (!prefix.isEmpty())
        out.replace(deviceToken, prefix + QStringLiteral("[REDACTED]"));
    out.replace(appToken, QStringLiteral("orvane_[REDACTED]"));
    return out;
}

QString CrashReporter::readLogTail(const QString& logPath, int lines)
{
    if (logPath.isEmpty())
        return kNoLogFile;
    std::optional<QByteArray> bytes = SafeFile::readTail(logPath, SafeFile::Links::refuse, kMaxLogTailBytes);
    if (!bytes)
        return kNoLogFile;
    // A tail cut inside a character starts at the next one.
    for (int i = 0; i < 3 && !bytes->isEmpty() && (uchar(bytes->front()) & 0xC0) == 0x80; ++i)
        bytes->remove(0, 1);
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(*bytes);
    if (decoder.hasError())
        return kNoLogFile;

    const QStringList pieces = text.split(QLatin1Char('\n'));
    const qsizetype count = pieces.size();
    const qsizetype first = std::max<qsizetype>(0, count - std::max(lines, 0));
    // A tail that opens inside an entry is judged by that entry's first line.
    qsizetype from = first;
    while (from > 0 && from < count && !isEntryStart(pieces.at(from)))
        --from;

    QStringList out;
    bool entryCut = false;
    for (qsizetype i = from; i < count; ++i) {
        const QString& piece = pieces.at(i);
        QString kept = redactLine(piece);
        if (i == from || isEntryStart(piece)) {
            const auto cut = cutTranscript(kept);
            entryCut = cut.has_value();
            if (cut)
                kept = *cut;
        } else if (entryCut && !(i == count - 1 && piece.isEmpty())) {
            // The rest of a dictated text that went over several lines.
            continue;
        }
        if (i >= first)
            out.append(kept);
    }
    return out.join(QLatin1Char('\n'));
}

QString CrashReporter::osVersion()
{
    return QSysInfo::prettyProductName() + QStringLiteral(" (kernel ") + QSysInfo::kernelVersion() + QLatin1Char(')');
}
