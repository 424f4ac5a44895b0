#include "Helpers/Account/DeviceTokenManager.h"

#include "Helpers/Account/DeviceIdentifier.h"
#include "Helpers/Base/BuildConfig.h"
#include "Helpers/Base/DebugLog.h"
#include "Helpers/Secrets/BoundedKeychainRead.h"
#include "Helpers/Secrets/KeychainHelper.h"
#include "Helpers/Secrets/SecretText.h"
#include "platform/HttpHeaderValue.h"

#include <QJsonDocument>
#include <QJsonObject>

struct DeviceTokenManager::State {
    mutable std::mutex mutex;
    std::optional<QString> cachedToken;
    bool registrationInFlight = false;
};

DeviceTokenManager& DeviceTokenManager::shared()
{
    static DeviceTokenManager instance(Options{
        BuildConfig::proxyBase(),
        BuildConfig::appToken(),
        BuildConfig::deviceTokenPrefix(),
        [] { return DeviceIdentifier::shared().hardwareUUID(); },
        HttpSession::noCache(),
    });
    return instance;
}

DeviceTokenManager::DeviceTokenManager(Options options)
    : m_options(std::move(options))
    , m_state(std::make_shared<State>())
{
    if (!m_options.session)
        m_options.session = HttpSession::noCache();
    loadFromKeychain();
}

DeviceTokenManager::~DeviceTokenManager() = default;

void DeviceTokenManager::loadFromKeychain()
{
    const QString tokenKey = QString::fromLatin1(kKeychainKey);
    const QString deviceKey = QString::fromLatin1(kKeychainDeviceIdKey);
    const auto values = BoundedKeychainRead::load({tokenKey, deviceKey}, m_options.keychainWait, KeychainPrompt::never);
    if (!values) {
        debugLog(QStringLiteral("WARNING: Keyring read timed out (locked, or the service did not answer) — skipping cached token"));
        return;
    }
    const std::optional<QString>& stored = (*values)[0];
    const std::optional<QString>& storedDevice = (*values)[1];
    if (!stored)
        return;
    if (!isUsableToken(*stored, m_options.tokenPrefix)) {
        // Kept by an earlier version that took any reply: never sent as a header.
        debugLog(QStringLiteral("WARNING: The stored device token is not usable — discarding token"));
        KeychainHelper::erase(tokenKey, KeychainPrompt::never);
        KeychainHelper::erase(deviceKey, KeychainPrompt::never);
        return;
    }
    const QString current = m_options.hardwareUUID();
    if (!storedDevice || *storedDevice != current) {
        debugLog(QStringLiteral("WARNING: Device token was issued for device %1, but this device is %2 — discarding token")
                                   .arg(storedDevice.value_or(QStringLiteral("nil")), current));
        KeychainHelper::erase(tokenKey, KeychainPrompt::never);
        KeychainHelper::erase(deviceKey, KeychainPrompt::never);
        return;
    }
    {
        std::lock_guard lock(m_state->mutex);
        m_state->cachedToken = stored;
        SecretText::remember(*stored);
    }
    debugLog(QStringLiteral("Device token loaded from the keyring"));
}

bool DeviceTokenManager::isUsableToken(const QString& token, const QString& prefix)
{
    // It becomes a header value: one line of visible characters, nothing huge.
    return token.startsWith(prefix) && token.size() > prefix.size() && HttpHeaderValue::isSingleWord(token, kMaxTokenLength);
}

std::optional<QString> DeviceTokenManager::token() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->cachedToken;
}

void DeviceTokenManager::registerIfNeeded(Completion completion)
{
    {
        std::unique_lock lock(m_state->mutex);
        if (m_state->cachedToken) {
            const QString token = *m_state->cachedToken;
            lock.unlock();
            completion(token);
            return;
        }
        if (m_state->registrationInFlight) {
            lock.unlock();
            completion(std::nullopt);
            return;
        }
        m_state->registrationInFlight = true;
    }

    const QString hardwareUUID = m_options.hardwareUUID();
    HttpRequest request;
    request.url = m_options.proxyBase + QStringLiteral("/register-device");
    request.method = "POST";
    request.setHeader("Content-Type", "application/json");
    request.setHeader("Authorization", "Bearer " + m_options.appToken.toUtf8());
    request.timeoutSeconds = m_options.registrationTimeout;
    request.maxReplyBytes = kMaxReplyBytes;
    const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("device_id"), hardwareUUID}}).toJson(QJsonDocument::Compact);

    std::weak_ptr<State> weakState = m_state;
    const QString prefix = m_options.tokenPrefix;
    m_options.session->start(request, body, [weakState, hardwareUUID, prefix, completion](const HttpResult& result) {
        const std::shared_ptr<State> state = weakState.lock();
        if (!state)
            return;
        std::optional<QString> token;
        const auto* response = std::get_if<HttpResponse>(&result);
        // The status is not consulted: a proxy may issue the token with an
        // error status. The token itself must be sound (see isUsableToken).
        if (response) {
            const QJsonDocument doc = QJsonDocument::fromJson(response->body);
            const QJsonValue value = doc.isObject() ? doc.object().value(QStringLiteral("token")) : QJsonValue();
            if (value.isString() && isUsableToken(value.toString(), prefix))
                token = value.toString();
        }
        if (!token) {
            {
                std::lock_guard lock(state->mutex);
                state->registrationInFlight = false;
            }
            const auto* error = std::get_if<NetworkError>(&result);
            debugLog(QStringLiteral("Device registration failed: ")
                                   + (error ? error->errorDescription : QStringLiteral("invalid response")));
            completion(std::nullopt);
            return;
        }
        // Never with a prompt: registration runs on its own, at start.
        const KeychainError tokenSaved = KeychainHelper::saveWhenOpen(QString::fromLatin1(kKeychainKey), *token);
        const KeychainError deviceSaved = KeychainHelper::saveWhenOpen(QString::fromLatin1(kKeychainDeviceIdKey), hardwareUUID);
        const bool saved = tokenSaved == KeychainError::none && deviceSaved == KeychainError::none;
        {
            // Still in flight until the token is cached: a caller in between
            // (the keychain write can be slow) would otherwise register again.
            std::lock_guard lock(state->mutex);
            state->cachedToken = token;
            SecretText::remember(*token);
            state->registrationInFlight = false;
        }
        debugLog(saved ? QStringLiteral("Device token registered and saved to the keyring")
                       : QStringLiteral("Device token registered; kept in memory until the keyring is open"));
        completion(token);
    });
}
