#pragma once
// File permissions that hold for the test even when it runs as root (CI
// containers do): root's power to ignore them is set aside, for this thread
// while a guard lives, or for a child program from its start.

#include <QProcess>

namespace FilePermissions {

// Drops the file-permission overrides from this thread's effective
// capabilities; restores them when destroyed. Harmless without them.
class Enforced {
public:
    Enforced();
    ~Enforced();
    Enforced(const Enforced&) = delete;
    Enforced& operator=(const Enforced&) = delete;

private:
    bool m_changed = false;
    unsigned int m_saved[2] = {0, 0};
};

// Makes `process` start without the overrides (dropped from its bounding set,
// so they do not come back when it executes the program).
void enforceFor(QProcess& process);

} // namespace FilePermissions
