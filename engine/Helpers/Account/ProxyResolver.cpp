#include "Helpers/Account/ProxyResolver.h"

#include "Helpers/Base/BuildConfig.h"
#include "Helpers/Base/DebugLog.h"
#include "Helpers/Settings/AppSettings.h"
#include "platform/Dispatch.h"
#include "platform/HttpSession.h"

#include <atomic>

namespace {
std::atomic<bool> g_cloudUnreachable{false};

void markUnreachable()
{
    g_cloudUnreachable = true;
    debugLog(QStringLiteral("[NETWORK] Proxy unreachable — will use local transcription if enabled"));
}
} // namespace

void ProxyResolver::checkConnectivity()
{
    const QString base = BuildConfig::proxyBase();
    Dispatch::runInBackground([base] {
        // The key is only needed without a proxy; reading it may wait on the keychain.
        const bool hasKey = base.isEmpty() && !AppSettings::shared().apiKey().isEmpty();
        probe(base, hasKey);
    });
}

bool ProxyResolver::cloudUnreachable()
{
    return g_cloudUnreachable.load();
}

void ProxyResolver::noteUserApiKey(bool present)
{
    if (BuildConfig::hasProxyBase())
        return;
    if (g_cloudUnreachable.exchange(!present) != !present)
        debugLog(present ? QStringLiteral("[NETWORK] API key entered — transcription uses the user's API key")
                         : QStringLiteral("[NETWORK] No API key — will use local transcription if enabled"));
}

void ProxyResolver::resetForTesting()
{
    g_cloudUnreachable = false;
}

void ProxyResolver::probe(const QString& proxyBase, bool userHasApiKey, double timeoutSeconds)
{
    if (proxyBase.isEmpty()) {
        // No proxy in this build: without the user's key there is nothing to reach.
        if (userHasApiKey) {
            debugLog(QStringLiteral("[NETWORK] No proxy built in — transcription uses the user's API key"));
        } else {
            debugLog(QStringLiteral("[NETWORK] No proxy built in and no API key"));
            markUnreachable();
        }
        return;
    }

    HttpRequest request;
    request.url = proxyBase;
    request.method = "HEAD";
    request.timeoutSeconds = timeoutSeconds;
    request.maxReplyBytes = 64 * 1024; // headers only
    std::shared_ptr<HttpSession> session = HttpSession::create();
    const HttpResult result = performBlocking(*session, request);
    session->invalidateAndCancel();

    const auto* error = std::get_if<NetworkError>(&result);
    if (error && error->code == NetworkError::kCannotConnectToHost) {
        debugLog(QStringLiteral("[NETWORK] Primary proxy unreachable (ECONNREFUSED): ") + proxyBase);
        markUnreachable();
    } else {
        debugLog(QStringLiteral("[NETWORK] Primary proxy reachable: ") + proxyBase);
    }
}
