#pragma once
// Translates libcurl results (and the socket errno behind them) into the
// URL-error codes and wording the engine classifies failures by.

#include "platform/NetworkError.h"

namespace CurlErrors {
// `curlCode` is a CURLcode, `osErrno` the value of CURLINFO_OS_ERRNO (0 when none).
NetworkError toNetworkError(int curlCode, long osErrno);
} // namespace CurlErrors
