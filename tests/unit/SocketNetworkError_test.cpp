// Socket failures carry the platform's URL-error codes and wording, which
// the failure classification reads.

#include "platform/SocketNetworkError.h"
#include "support/QtTestPrinters.h"

#include <gtest/gtest.h>

namespace {

// Each row pairs a socket error and the text that came with it against the URL-error code and
// wording the mapping must produce. The two connection-refused rows show that the text decides as
// well as the error kind: an HTTP status inside the handshake text turns a refusal into the
// bad-response code, as it does for the operation error with a 500 status.
TEST(SocketNetworkErrorTest, SocketErrorsMapToUrlErrors)
{
    using E = QAbstractSocket::SocketError;
    // Rows with an empty text show that the error kind alone fixes the result, as for the
    // time-out, both SSL kinds and proxy refusal; the unknown kind falls to the lost-connection
    // code.
    const struct {
        E error;
        const char* qtText;
        int code;
        const char* description;
    } cases[] = {
        {E::ConnectionRefusedError, "Connection refused", -1004, "Could not connect to the server."},
        {E::ConnectionRefusedError, "QWebSocketPrivate::processHandshake: Unhandled http status code: 401 (Unauthorized).",
         -1011, "There was a bad response from the server."},
        {E::OperationError, "Unhandled http status code: 500 (Internal Server Error).", -1011,
         "There was a bad response from the server."},
        {E::RemoteHostClosedError, "The remote host closed the connection", -1005, "The network connection was lost."},
        {E::HostNotFoundError, "Host not found", -1003, "A server with the specified hostname could not be found."},
        {E::SocketTimeoutError, "", -1001, "The request timed out."},
        {E::NetworkError, "Network unreachable", -1009, "The Internet connection appears to be offline."},
        {E::SslHandshakeFailedError, "", -1200,
         "An SSL error has occurred and a secure connection to the server cannot be made."},
        {E::SslInternalError, "", -1200, "An SSL error has occurred and a secure connection to the server cannot be made."},
        {E::ProxyConnectionRefusedError, "", -1004, "Could not connect to the server."},
        {E::UnknownSocketError, "", -1005, "The network connection was lost."},
    };
    for (const auto& c : cases) {
        const NetworkError e = SocketNetworkError::fromSocketError(c.error, QString::fromUtf8(c.qtText));
        // The failure output names the error's integer value and its text, because several rows
        // share one error kind.
        EXPECT_EQ(e.code, c.code) << int(c.error) << ' ' << c.qtText;
        EXPECT_EQ(e.errorDescription, QString::fromUtf8(c.description)) << int(c.error) << ' ' << c.qtText;
    }
}

// Certificate faults (self-signed, an unverifiable issuer chain, host-name mismatch, expiry) read
// as the invalid-certificate code. An unspecified error or an empty list falls back to the generic
// SSL code that the socket-level SSL errors above also get.
TEST(SocketNetworkErrorTest, CertificateTroubleReadsAsAnInvalidCertificate)
{
    const struct {
        QList<QSslError> errors;
        int code;
    } cases[] = {
        {{QSslError(QSslError::SelfSignedCertificate)}, -1202},
        {{QSslError(QSslError::UnableToGetLocalIssuerCertificate), QSslError(QSslError::UnableToVerifyFirstCertificate)}, -1202},
        {{QSslError(QSslError::HostNameMismatch)}, -1202},
        {{QSslError(QSslError::CertificateExpired)}, -1202},
        {{QSslError(QSslError::UnspecifiedError)}, -1200},
        {{}, -1200},
    };
    // The two-fault row shows that a list of several certificate faults still yields the single
    // invalid-certificate code.
    for (const auto& c : cases)
        EXPECT_EQ(SocketNetworkError::fromSslErrors(c.errors).code, c.code);
    // Only the self-signed row's wording is checked; the other rows check the code alone.
    EXPECT_EQ(SocketNetworkError::fromSslErrors({QSslError(QSslError::SelfSignedCertificate)}).errorDescription,
              QStringLiteral("The certificate for this server is invalid."));
}

} // namespace
