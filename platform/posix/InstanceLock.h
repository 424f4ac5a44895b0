#pragma once
// One program per user session without the session bus: a lock on a file in
// the runtime folder (XdgPaths::resolveRuntimeDir), held for the whole run
// and let go by the kernel when the process ends however it ends. Taking it
// never waits: a held lock answers at once with its holder's process
// identifier. Anything but a regular file of this user's in the lock's place
// is cleared away and the file made afresh (RuntimeFile::openOwn), so that a
// planted FIFO or link cannot leave the lock to nobody.

#include <QString>
#include <optional>

class InstanceLock {
public:
    enum class State { held, heldElsewhere, unavailable };

    // Tries to take the lock "<name>.lock" in the runtime folder (created 0600 when missing).
    explicit InstanceLock(const QString& name);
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
    // What was refused on the way (the runtime folder, the lock's place) and done about it; empty when all was in order.
    QString note() const { return m_note; }

private:
    int m_fd = -1;
    State m_state = State::unavailable;
    std::optional<uint> m_holderPid;
    QString m_error;
    QString m_note;
};
