// The failure texts decide how a failed dictation is reported, so the mapping
// from curl results to URL-error codes and wording is pinned case by case.

#include "platform/curl/CurlErrors.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cerrno>

namespace {

// One expected mapping: a curl result, the errno reported with it, and the URL-error code and
// description CurlErrors::toNetworkError must return for that pair.
struct Case {
    CURLcode curl;
    // Zero means no OS error came with the result; those rows pin what the curl result alone maps
    // to.
    long osErrno;
    int code;
    const char* description;
};

// Several curl results appear more than once so the effect of errno is pinned:
// CURLE_COULDNT_CONNECT with ETIMEDOUT gives the timeout code, with ENETUNREACH, ENETDOWN or
// EHOSTUNREACH the offline code, and with ECONNREFUSED or 0 the connect code; an SSL connect error
// with ECONNRESET reads as a lost connection, not an SSL error.
const Case kCases[] = {
    {CURLE_OPERATION_TIMEDOUT, 0, -1001, "The request timed out."},
    {CURLE_COULDNT_CONNECT, ECONNREFUSED, -1004, "Could not connect to the server."},
    {CURLE_COULDNT_CONNECT, 0, -1004, "Could not connect to the server."},
    {CURLE_COULDNT_CONNECT, ETIMEDOUT, -1001, "The request timed out."},
    {CURLE_COULDNT_CONNECT, ENETUNREACH, -1009, "The Internet connection appears to be offline."},
    {CURLE_COULDNT_CONNECT, ENETDOWN, -1009, "The Internet connection appears to be offline."},
    {CURLE_COULDNT_CONNECT, EHOSTUNREACH, -1009, "The Internet connection appears to be offline."},
    {CURLE_COULDNT_RESOLVE_HOST, 0, -1003, "A server with the specified hostname could not be found."},
    {CURLE_GOT_NOTHING, 0, -1005, "The network connection was lost."},
    {CURLE_RECV_ERROR, ECONNRESET, -1005, "The network connection was lost."},
    {CURLE_SEND_ERROR, EPIPE, -1005, "The network connection was lost."},
    {CURLE_PARTIAL_FILE, 0, -1005, "The network connection was lost."},
    {CURLE_SEND_ERROR, ENETDOWN, -1009, "The Internet connection appears to be offline."},
    {CURLE_SSL_CONNECT_ERROR, 0, -1200, "An SSL error has occurred and a secure connection to the server cannot be made."},
    {CURLE_SSL_CONNECT_ERROR, ECONNRESET, -1005, "The network connection was lost."},
    {CURLE_SSL_CACERT_BADFILE, 0, -1200, "An SSL error has occurred and a secure connection to the server cannot be made."},
    {CURLE_PEER_FAILED_VERIFICATION, 0, -1202, "The certificate for this server is invalid."},
    {CURLE_ABORTED_BY_CALLBACK, 0, -999, "cancelled"},
    {CURLE_URL_MALFORMAT, 0, -1000, "unsupported URL"},
    {CURLE_UNSUPPORTED_PROTOCOL, 0, -1000, "unsupported URL"},
    {CURLE_OUT_OF_MEMORY, 0, -1, "An unknown error occurred."},
    {CURLE_WEIRD_SERVER_REPLY, ECONNRESET, -1005, "The network connection was lost."},
};

TEST(CurlErrors, MapsCurlResultsToUrlErrors)
{
    for (const Case& c : kCases) {
        // All rows share one test, so each failure is tagged with curl's own text for the result
        // and the errno, which tells which row failed.
        SCOPED_TRACE(testing::Message() << curl_easy_strerror(c.curl) << " errno " << c.osErrno);
        const NetworkError e = CurlErrors::toNetworkError(c.curl, c.osErrno);
        EXPECT_EQ(e.code, c.code);
        EXPECT_EQ(e.errorDescription.toStdString(), c.description);
    }
}

} // namespace
