#include "Helpers/ModelFetchProtocol.h"

#include <QUrl>

namespace ModelFetchProtocol {

namespace {

// A record's first line is short; anything longer is not this protocol.
constexpr qsizetype kMaxLineBytes = 4096;
// Far above what one read of the network hands over at once.
constexpr qint64 kMaxBodyRecordBytes = 16 * 1024 * 1024;

bool isLoopback(const QUrl& url)
{
    const QString host = url.host();
    return host == QLatin1String("127.0.0.1") || host == QLatin1String("localhost") || host == QLatin1String("::1");
}

QString number(double value) { return QString::number(value, 'g', 10); }

} // namespace

bool isAllowedAddress(const QUrl& url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    return url.scheme() == QLatin1String("https") || (url.scheme() == QLatin1String("http") && isLoopback(url));
}

QString refusedAddressText() { return QStringLiteral("The model download address must use HTTPS."); }

QStringList toArguments(const Request& request)
{
    QStringList arguments = {QStringLiteral("--url"), request.url,
                             QStringLiteral("--connect-timeout"), number(request.connectTimeoutSeconds),
                             QStringLiteral("--stall-timeout"), number(request.stallSeconds),
                             QStringLiteral("--max-redirects"), QString::number(request.maxRedirects),
                             QStringLiteral("--max-bytes"), QString::number(request.maxBytes)};
    if (!request.caFile.isEmpty())
        arguments << QStringLiteral("--ca-file") << request.caFile;
    return arguments;
}

std::optional<Request> fromArguments(const QStringList& arguments, QString* error)
{
    const auto fail = [error](const QString& why) -> std::optional<Request> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    Request request;
    bool haveUrl = false;
    for (qsizetype i = 0; i < arguments.size(); i += 2) {
        const QString& name = arguments[i];
        if (i + 1 >= arguments.size())
            return fail(QStringLiteral("%1 needs a value.").arg(name));
        const QString& value = arguments[i + 1];
        bool ok = true;
        if (name == QLatin1String("--url")) {
            request.url = value;
            haveUrl = true;
        } else if (name == QLatin1String("--ca-file")) {
            request.caFile = value;
        } else if (name == QLatin1String("--connect-timeout")) {
            request.connectTimeoutSeconds = value.toDouble(&ok);
            ok = ok && request.connectTimeoutSeconds > 0;
        } else if (name == QLatin1String("--stall-timeout")) {
            request.stallSeconds = value.toDouble(&ok);
            ok = ok && request.stallSeconds > 0;
        } else if (name == QLatin1String("--max-redirects")) {
            request.maxRedirects = value.toInt(&ok);
            ok = ok && request.maxRedirects >= 0;
        } else if (name == QLatin1String("--max-bytes")) {
            request.maxBytes = value.toLongLong(&ok);
            ok = ok && request.maxBytes >= -1;
        } else {
            return fail(QStringLiteral("Unknown option %1.").arg(name));
        }
        if (!ok)
            return fail(QStringLiteral("%1 %2 is not a valid value.").arg(name, value));
    }
    if (!haveUrl)
        return fail(QStringLiteral("--url is missing."));
    if (!isAllowedAddress(QUrl(request.url, QUrl::StrictMode)))
        return fail(refusedAddressText());
    return request;
}

QByteArray bodyRecord(QByteArrayView chunk)
{
    return "body " + QByteArray::number(chunk.size()) + '\n' + chunk.toByteArray();
}

QByteArray progressRecord(qint64 received, qint64 expected)
{
    return "progress " + QByteArray::number(received) + ' ' + QByteArray::number(expected) + '\n';
}

QByteArray statusRecord(int statusCode) { return "status " + QByteArray::number(statusCode) + '\n'; }

QByteArray errorRecord(const QString& text)
{
    QByteArray line = text.toUtf8();
    line.replace('\n', ' ').replace('\r', ' ');
    return "error " + line.left(kMaxLineBytes - 16) + '\n';
}

QByteArray tooLargeRecord() { return "too-large\n"; }

void Reader::feed(QByteArrayView bytes)
{
    // Drop what was handed out before growing: the buffer stays about one read long.
    if (m_start > 0) {
        m_buffer.remove(0, m_start);
        m_start = 0;
    }
    m_buffer.append(bytes);
}

std::optional<Record> Reader::next()
{
    if (m_malformed)
        return std::nullopt;
    const qsizetype end = m_buffer.indexOf('\n', m_start);
    if (end < 0) {
        if (m_buffer.size() - m_start > kMaxLineBytes)
            m_malformed = true;
        return std::nullopt;
    }
    const QByteArray line = m_buffer.mid(m_start, end - m_start);
    const qsizetype space = line.indexOf(' ');
    const QByteArray word = space < 0 ? line : line.left(space);
    const QByteArray rest = space < 0 ? QByteArray() : line.mid(space + 1);

    Record record;
    bool ok = true;
    qsizetype consumed = end + 1;
    if (word == "body") {
        const qint64 size = rest.toLongLong(&ok);
        ok = ok && size >= 0 && size <= kMaxBodyRecordBytes;
        if (ok && m_buffer.size() - consumed < size)
            return std::nullopt; // the bytes are still on their way
        if (ok) {
            record.kind = Record::Kind::body;
            record.body = m_buffer.mid(consumed, size);
            consumed += size;
        }
    } else if (word == "progress") {
        const QList<QByteArray> numbers = rest.split(' ');
        bool expectedOk = false;
        ok = numbers.size() == 2;
        if (ok) {
            record.kind = Record::Kind::progress;
            record.received = numbers[0].toLongLong(&ok);
            record.expected = numbers[1].toLongLong(&expectedOk);
            ok = ok && expectedOk;
        }
    } else if (word == "status") {
        record.kind = Record::Kind::status;
        record.statusCode = rest.toInt(&ok);
    } else if (word == "error") {
        record.kind = Record::Kind::error;
        record.text = QString::fromUtf8(rest);
    } else if (word == "too-large" && space < 0) {
        record.kind = Record::Kind::tooLarge;
    } else {
        ok = false;
    }
    if (!ok) {
        m_malformed = true;
        return std::nullopt;
    }
    m_start = consumed;
    return record;
}

} // namespace ModelFetchProtocol
