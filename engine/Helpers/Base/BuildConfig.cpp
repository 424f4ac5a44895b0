#include "Helpers/Base/BuildConfig.h"

#ifndef ORVANE_PROXY_BASE_DEFAULT
#define ORVANE_PROXY_BASE_DEFAULT ""
#endif
#ifndef ORVANE_APP_TOKEN_DEFAULT
#define ORVANE_APP_TOKEN_DEFAULT "orvane_local_000000"
#endif
#ifndef ORVANE_DEVICE_TOKEN_PREFIX_DEFAULT
#define ORVANE_DEVICE_TOKEN_PREFIX_DEFAULT "ovd_"
#endif
#ifndef ORVANE_OUTSIDE_SERVICE_BASE_DEFAULT
#define ORVANE_OUTSIDE_SERVICE_BASE_DEFAULT "https://api.groq.com"
#endif
#ifndef ORVANE_OUTSIDE_FORMAT_MODEL_DEFAULT
#define ORVANE_OUTSIDE_FORMAT_MODEL_DEFAULT "llama-3.1-8b-instant"
#endif
#ifndef ORVANE_VERSION
#define ORVANE_VERSION "0.0.0"
#endif
#ifndef ORVANE_BUILD_NUMBER
#define ORVANE_BUILD_NUMBER "0"
#endif

namespace BuildConfig {

QString proxyBase()
{
    const QString fromEnv = qEnvironmentVariable("ORVANE_PROXY_BASE");
    if (!fromEnv.isEmpty())
        return fromEnv;
    return QStringLiteral(ORVANE_PROXY_BASE_DEFAULT);
}

bool hasProxyBase() { return !proxyBase().isEmpty(); }
QString appToken() { return QStringLiteral(ORVANE_APP_TOKEN_DEFAULT); }
QString deviceTokenPrefix() { return QStringLiteral(ORVANE_DEVICE_TOKEN_PREFIX_DEFAULT); }
QString outsideServiceBase()
{
    const QString fromEnv = qEnvironmentVariable("ORVANE_OUTSIDE_SERVICE_BASE");
    if (!fromEnv.isEmpty())
        return fromEnv;
    return QStringLiteral(ORVANE_OUTSIDE_SERVICE_BASE_DEFAULT);
}
QString outsideFormatModel() { return QStringLiteral(ORVANE_OUTSIDE_FORMAT_MODEL_DEFAULT); }
QString version() { return QStringLiteral(ORVANE_VERSION); }
QString buildNumber() { return QStringLiteral(ORVANE_BUILD_NUMBER); }

} // namespace BuildConfig
