#pragma once
// The user's API key, held in memory: read from the keychain once, on the
// keychain's worker, and written back there when Settings changes it. Whatever
// needs the key takes it from here and never waits on the keychain.

#include "Helpers/KeychainError.h"
#include "Shared/Defaults.h"

#include <QString>

#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>

class ApiKeyHolder : public std::enable_shared_from_this<ApiKeyHolder> {
public:
    static constexpr const char* kAccount = "user_api_key";
    // Runs on the main thread: KeychainError::none when the keychain took the
    // key (or its removal), else why not.
    using Stored = std::function<void(KeychainError)>;

    // `legacyKey`: where `defaults` (which must outlive the holder) kept the key
    // before the keychain did.
    ApiKeyHolder(Defaults& defaults, QString legacyKey);

    // Reads the key on the worker and moves an old key out of the settings file
    // into the keychain; ready once read. A read under way is shared.
    std::shared_future<void> load();

    // The key as read or last set; until then the settings file's old key, if any.
    QString value() const;

    // Holds `value` at once and stores it (empty: deletes the item) on the worker.
    void store(const QString& value, Stored done);
    // The same, waiting for the keychain: never on the main thread.
    bool storeAndWait(const QString& value);

private:
    void keep(const QString& value);
    void read(quint64 generation);
    KeychainError write(const QString& value);

    Defaults& m_defaults;
    const QString m_legacyKey;
    mutable std::mutex m_mutex;
    std::optional<QString> m_held; // none: no item read or set (yet)
    quint64 m_generation = 0;      // bumped by every store: a read started earlier is stale
    std::shared_future<void> m_loading;
};
