#pragma once
// The user's API key, held in memory: read from the keychain once, on the
// keychain's worker, and written back there when Settings changes it. Whatever
// needs the key takes it from here and never waits on the keychain.
// The engine's own read never brings up a keyring prompt: a key in a locked
// keyring stays unread (and the holder says the keyring is locked) until the
// user asks for the unlock.

#include "Helpers/Secrets/KeychainError.h"
#include "Shared/Defaults.h"

#include <QObject>
#include <QString>

#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>

// Tells whoever shows it that the keyring holding the key locked or opened.
// Lives on the main thread; its signal comes there.
class ApiKeyKeyringStatus : public QObject {
    Q_OBJECT
signals:
    void lockedChanged();
};

class ApiKeyHolder : public std::enable_shared_from_this<ApiKeyHolder> {
public:
    static constexpr const char* kAccount = "user_api_key";
    // Runs on the main thread: KeychainError::none when the keychain took the
    // key (or its removal), else why not.
    using Stored = std::function<void(KeychainError)>;

    // `legacyKey`: where `defaults` (which must outlive the holder) kept the key
    // before the keychain did.
    ApiKeyHolder(Defaults& defaults, QString legacyKey);

    // Reads the key on the worker, without any prompt, and moves an old key
    // out of the settings file into an open keychain; ready once read. A read
    // under way is shared.
    std::shared_future<void> load();

    // The key as read or last stored; until then the settings file's old key, if any.
    QString value() const;

    // True while the key sits in a keyring that is locked, so it could not be read.
    bool keyringLocked() const;
    ApiKeyKeyringStatus& status() { return *m_status; }
    // The user's unlock: the keyring may ask for its password. On the worker;
    // `done` runs on the main thread with none once the key was read.
    void unlock(Stored done);

    // Stores `value` (empty: deletes the item) on the worker, and holds it once
    // the keychain took it: a key the keychain refused is never used.
    void store(const QString& value, Stored done);
    // The same, waiting for the keychain: never on the main thread.
    bool storeAndWait(const QString& value);

private:
    void read(quint64 generation, KeychainPrompt prompt, KeychainError* error);
    KeychainError write(const QString& value);
    quint64 nextGeneration();
    void setLocked(bool locked);

    Defaults& m_defaults;
    const QString m_legacyKey;
    mutable std::mutex m_mutex;
    std::optional<QString> m_held; // none: no item read or stored (yet)
    quint64 m_generation = 0;      // bumped by every store: a read started earlier is stale
    bool m_locked = false;
    std::shared_future<void> m_loading;
    std::unique_ptr<ApiKeyKeyringStatus> m_status;
};
