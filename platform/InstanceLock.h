#pragma once
// One program per user session without the session bus: a lock on a file in
// the runtime folder ($XDG_RUNTIME_DIR, or the private folder under the cache
// without one), held for the whole run and let go by the kernel when the
// process ends however it ends. Taking it never waits: a held lock answers at
// once with its holder's process identifier.

#include <QString>
#include <optional>

class InstanceLock {
public:
    enum class State { held, heldElsewhere, unavailable };

    // Tries to take the lock on `path` (created 0600 when missing).
    explicit InstanceLock(const QString& path);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // "<runtime folder>/<name>.lock"
    static QString pathFor(const QString& name);

    State state() const { return m_state; }
    // The process holding it when heldElsewhere (unknown when the kernel does not say).
    std::optional<uint> holderPid() const { return m_holderPid; }
    // Why it is unavailable.
    QString error() const { return m_error; }

private:
    int m_fd = -1;
    State m_state = State::unavailable;
    std::optional<uint> m_holderPid;
    QString m_error;
};
