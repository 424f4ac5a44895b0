#pragma once
// Values fixed when the engine is built (CMake cache variables), with the
// environment overrides that tests and development use.

#include <QString>

namespace BuildConfig {
// The transcription proxy's base address: $ORVANE_PROXY_BASE when set, else the
// built-in one; empty when this build has none (the user's-key route).
QString proxyBase();
bool hasProxyBase();
QString appToken();
QString deviceTokenPrefix();
// The OpenAI-compatible service of the user's-key route ($ORVANE_OUTSIDE_SERVICE_BASE
// when set): its base address, without the API paths, and its chat model for formatting.
QString outsideServiceBase();
QString outsideFormatModel();
QString version();
QString buildNumber();
} // namespace BuildConfig
