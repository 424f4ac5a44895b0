/*
 * Maps a libcurl result code, together with the socket errno behind it, to a NetworkError. The
 * curl code is switched on first, and errno is consulted only where it changes the answer. A
 * failed connect becomes offline, timed out or cannot-connect. Send, receive and HTTP/2 failures
 * become offline or connection lost. Certificate-trust failures are kept apart from other TLS
 * failures. Any code not named in the switch falls through to errno alone, and then to unknown.
 */
#include "platform/curl/CurlErrors.h"

#include <curl/curl.h>

#include <cerrno>

namespace CurlErrors {

namespace {
bool isOfflineErrno(long e)
{
    return e == ENETUNREACH || e == ENETDOWN || e == EHOSTUNREACH;
}
bool isDroppedConnectionErrno(long e)
{
    return e == ECONNRESET || e == EPIPE || e == ECONNABORTED;
}
} // namespace

NetworkError toNetworkError(int curlCode, long osErrno)
{
    switch (static_cast<CURLcode>(curlCode)) {
    case CURLE_OPERATION_TIMEDOUT:
        return NetworkError::timedOut();
    case CURLE_ABORTED_BY_CALLBACK:
        return NetworkError::cancelled();
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return NetworkError::cannotFindHost();
    case CURLE_COULDNT_CONNECT:
        // For example, CURLE_COULDNT_CONNECT gives offline with ENETUNREACH, timed out with
        // ETIMEDOUT, and cannot-connect with ECONNREFUSED or with 0.
        if (isOfflineErrno(osErrno))
            return NetworkError::offline();
        if (osErrno == ETIMEDOUT)
            return NetworkError::timedOut();
        return NetworkError::cannotConnect();
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
        // A send or receive failure on an interface that has gone down reads as offline rather
        // than as a dropped connection.
        if (isOfflineErrno(osErrno))
            return NetworkError::offline();
        return NetworkError::connectionLost();
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
        return NetworkError::certificateUntrusted();
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_USE_SSL_FAILED:
        // A TLS handshake cut off by a reset, a broken pipe or an abort is reported as a lost
        // connection, not as a TLS failure.
        if (isDroppedConnectionErrno(osErrno))
            return NetworkError::connectionLost();
        return NetworkError::secureConnectionFailed();
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
        return NetworkError::badURL();
    default:
        break;
    }
    // Codes outside the switch, such as write or read errors of callbacks, are still named offline
    // or connection lost when errno says so.
    if (isOfflineErrno(osErrno))
        return NetworkError::offline();
    if (isDroppedConnectionErrno(osErrno))
        return NetworkError::connectionLost();
    return NetworkError::unknown();
}

} // namespace CurlErrors
