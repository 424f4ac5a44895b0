#pragma once
// An in-memory keychain for the faults a real secret service can't produce on
// demand: slow reads and writes (a pending prompt), refused writes and a
// keyring that stays locked until a call may prompt. Installs itself as
// KeychainHelper's backend for its lifetime.

#include "Helpers/Secrets/KeychainHelper.h"

#include <QMap>
#include <QString>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

class FakeKeychain : public KeychainBackend {
public:
    KeychainError save(const QString& service, const QString& account, const QString& value,
                       KeychainPrompt prompt) override
    {
        ++saves;
        if (prompt == KeychainPrompt::allowed)
            ++promptingCalls;
        std::this_thread::sleep_for(std::chrono::milliseconds(saveDelayMs.load()));
        std::lock_guard lock(m_mutex);
        if (refuseWrites)
            return refusal.load();
        m_items[service + QLatin1Char('/') + account] = value;
        return KeychainError::none;
    }
    KeychainRead load(const QString& service, const QString& account, KeychainPrompt prompt) override
    {
        ++loads;
        if (prompt == KeychainPrompt::allowed)
            ++promptingCalls;
        std::this_thread::sleep_for(std::chrono::milliseconds(readDelayMs.load()));
        std::lock_guard lock(m_mutex);
        const QString key = service + QLatin1Char('/') + account;
        if (!m_items.contains(key))
            return {};
        // A locked keyring gives its items only to a call that may prompt (the user unlocks it).
        if (locked && prompt == KeychainPrompt::never)
            return {std::nullopt, KeychainError::locked};
        locked = false;
        return {m_items.value(key), KeychainError::none};
    }
    KeychainError remove(const QString& service, const QString& account, KeychainPrompt prompt) override
    {
        std::lock_guard lock(m_mutex);
        ++removes;
        if (prompt == KeychainPrompt::allowed)
            ++promptingCalls;
        if (refuseWrites)
            return refusal.load();
        m_items.remove(service + QLatin1Char('/') + account);
        return KeychainError::none;
    }

    // Direct access under the engine's service name.
    std::optional<QString> item(const QString& account) const
    {
        std::lock_guard lock(m_mutex);
        const QString key = QString::fromLatin1(KeychainHelper::kService) + QLatin1Char('/') + account;
        if (!m_items.contains(key))
            return std::nullopt;
        return m_items.value(key);
    }
    void setItem(const QString& account, const QString& value)
    {
        std::lock_guard lock(m_mutex);
        m_items[QString::fromLatin1(KeychainHelper::kService) + QLatin1Char('/') + account] = value;
    }

    void removeItem(const QString& account)
    {
        std::lock_guard lock(m_mutex);
        m_items.remove(QString::fromLatin1(KeychainHelper::kService) + QLatin1Char('/') + account);
    }

    std::atomic<int> readDelayMs{0};
    std::atomic<int> saveDelayMs{0};
    std::atomic<bool> refuseWrites{false};
    // The keyring is locked: reads without a prompt fail; one that may prompt unlocks it.
    std::atomic<bool> locked{false};
    // Why a refused write failed.
    std::atomic<KeychainError> refusal{KeychainError::locked};
    // Calls that were allowed to bring up a prompt.
    std::atomic<int> promptingCalls{0};
    std::atomic<int> saves{0};
    std::atomic<int> loads{0};
    std::atomic<int> removes{0};

private:
    mutable std::mutex m_mutex;
    QMap<QString, QString> m_items;
};

// Installs a FakeKeychain for a scope; the previous backend comes back after.
class ScopedFakeKeychain {
public:
    ScopedFakeKeychain()
        : m_previous(KeychainHelper::backend())
        , m_fake(std::make_shared<FakeKeychain>())
    {
        KeychainHelper::setBackend(m_fake);
    }
    ~ScopedFakeKeychain() { KeychainHelper::setBackend(m_previous); }
    FakeKeychain* operator->() const { return m_fake.get(); }
    FakeKeychain& operator*() const { return *m_fake; }

private:
    std::shared_ptr<KeychainBackend> m_previous;
    std::shared_ptr<FakeKeychain> m_fake;
};
