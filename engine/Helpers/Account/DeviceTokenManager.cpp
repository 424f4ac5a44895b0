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

#include <condition_variable>
#include <thread>
#include <vector>

struct DeviceTokenManager::State {
    mutable std::mutex mutex;
    mutable std::condition_variable loadedChanged;
    std::optional<QString> cachedToken;
    bool registrationInFlight = false;
    bool loaded = false;               // the stored token's read has ended
    std::vector<Completion> waiting;   // asked for a token while it was being read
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
    // The keychain may take seconds (a slow or prompting service): whoever
    // builds the manager, the main thread included, never waits for it.
    std::thread([options = m_options, weak = std::weak_ptr<State>(m_state)] {
        if (const std::shared_ptr<State> state = weak.lock())
            loadFromKeychain(options, state);
    }).detach();
}

DeviceTokenManager::~DeviceTokenManager() = default;

std::optional<QString> DeviceTokenManager::readStored(const Options& options)
{
    const QString tokenKey = QString::fromLatin1(kKeychainKey);
    const QString deviceKey = QString::fromLatin1(kKeychainDeviceIdKey);
    const auto values = BoundedKeychainRead::load({tokenKey, deviceKey}, options.keychainWait, KeychainPrompt::never);
    if (!values) {
        debugLog(QStringLiteral("WARNING: Keyring read timed out (locked, or the service did not answer) — skipping cached token"));
        return std::nullopt;
    }
    const std::optional<QString>& stored = (*values)[0];
    const std::optional<QString>& storedDevice = (*values)[1];
    if (!stored)
        return std::nullopt;
    if (!isUsableToken(*stored, options.tokenPrefix)) {
        // Kept by an earlier version that took any reply: never sent as a header.
        debugLog(QStringLiteral("WARNING: The stored device token is not usable — discarding token"));
        KeychainHelper::erase(tokenKey, KeychainPrompt::never);
        KeychainHelper::erase(deviceKey, KeychainPrompt::never);
        return std::nullopt;
    }
    const QString current = options.hardwareUUID();
    if (!storedDevice || *storedDevice != current) {
        debugLog(QStringLiteral("WARNING: Device token was issued for device %1, but this device is %2 — discarding token")
                                   .arg(storedDevice.value_or(QStringLiteral("nil")), current));
        KeychainHelper::erase(tokenKey, KeychainPrompt::never);
        KeychainHelper::erase(deviceKey, KeychainPrompt::never);
        return std::nullopt;
    }
    SecretText::remember(*stored);
    debugLog(QStringLiteral("Device token loaded from the keyring"));
    return stored;
}

void DeviceTokenManager::loadFromKeychain(const Options& options, const std::shared_ptr<State>& state)
{
    const std::optional<QString> usable = readStored(options);
    std::optional<QString> token;
    std::vector<Completion> waiting;
    {
        std::lock_guard lock(state->mutex);
        // Nothing registers before this (callers wait in `waiting`).
        state->cachedToken = usable;
        token = usable;
        state->loaded = true;
        waiting.swap(state->waiting);
        if (!token && !waiting.empty())
            state->registrationInFlight = true;
    }
    state->loadedChanged.notify_all();
    if (waiting.empty())
        return;
    const auto all = [waiting](const std::optional<QString>& result) {
        for (const Completion& each : waiting)
            each(result);
    };
    if (token)
        all(token);
    else
        startRegistration(options, state, all);
}

void DeviceTokenManager::waitUntilLoaded() const
{
    std::unique_lock lock(m_state->mutex);
    m_state->loadedChanged.wait(lock, [this] { return m_state->loaded; });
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
        if (!m_state->loaded) {
            // Answered once the stored token is read: a registration now could
            // replace a token that is only slow to arrive.
            m_state->waiting.push_back(std::move(completion));
            return;
        }
        m_state->registrationInFlight = true;
    }
    startRegistration(m_options, m_state, std::move(completion));
}

// With `registrationInFlight` already set by the caller.
void DeviceTokenManager::startRegistration(const Options& options, const std::shared_ptr<State>& state,
                                           Completion completion)
{
    const QString hardwareUUID = options.hardwareUUID();
    HttpRequest request;
    request.url = options.proxyBase + QStringLiteral("/register-device");
    request.method = "POST";
    request.setHeader("Content-Type", "application/json");
    request.setHeader("Authorization", "Bearer " + options.appToken.toUtf8());
    request.timeoutSeconds = options.registrationTimeout;
    request.maxReplyBytes = kMaxReplyBytes;
    const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("device_id"), hardwareUUID}}).toJson(QJsonDocument::Compact);

    std::weak_ptr<State> weakState = state;
    const QString prefix = options.tokenPrefix;
    options.session->start(request, body, [weakState, hardwareUUID, prefix, completion](const HttpResult& result) {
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
