#pragma once
// The model download runs in a program of its own, orvane-fetch, so that the
// engine never maps libcurl and its TLS stack (several megabytes, some of it
// never unmapped) for a file it fetches once. This is what the engine and that
// program agree on: the request as command-line arguments, and the outcome as
// records on the program's standard output:
//   "body <n>\n" followed by n bytes of the reply's body
//   "progress <received> <expected>\n"  (expected 0: unknown)
//   "status <code>\n"      the request completed with this HTTP status
//   "error <text>\n"       it failed; the text is the network's own words
//   "too-large\n"          the body passed the byte cap and was cut off
// The program writes no file: where the body lands is the engine's choice.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <optional>

class QUrl;

namespace ModelFetchProtocol {

inline constexpr char kProgramName[] = "orvane-fetch";

// Model weights come over TLS; plain HTTP only to this machine (tests, development).
bool isAllowedAddress(const QUrl& url);
QString refusedAddressText();

struct Request {
    QString url;
    QString caFile; // extra trusted certificates (PEM); empty: the system's store alone
    double connectTimeoutSeconds = 30;
    double stallSeconds = 60;
    int maxRedirects = 0;
    qint64 maxBytes = -1; // most body bytes; -1: no cap
};

QStringList toArguments(const Request& request);
// The request, or nothing with `error` saying what is wrong with the arguments.
std::optional<Request> fromArguments(const QStringList& arguments, QString* error);

QByteArray bodyRecord(QByteArrayView chunk);
QByteArray progressRecord(qint64 received, qint64 expected);
QByteArray statusRecord(int statusCode);
QByteArray errorRecord(const QString& text);
QByteArray tooLargeRecord();

struct Record {
    enum class Kind { body, progress, status, error, tooLarge };
    Kind kind = Kind::error;
    QByteArray body;
    qint64 received = 0; // progress
    qint64 expected = 0; // progress
    int statusCode = 0;
    QString text;
};

// Takes the program's output in pieces as they arrive and hands out whole records.
class Reader {
public:
    void feed(QByteArrayView bytes);
    // The next whole record; nothing when more bytes are needed or the stream is malformed.
    std::optional<Record> next();
    bool malformed() const { return m_malformed; }

private:
    QByteArray m_buffer;
    qsizetype m_start = 0;
    bool m_malformed = false;
};

} // namespace ModelFetchProtocol
