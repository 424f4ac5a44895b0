#include "App/EngineServices.h"

#include "Shared/BundleIdentifiers.h"
#include "platform/posix/InstanceLock.h"

const InstanceLock& EngineServices::instanceLock()
{
    // Never released: the kernel lets it go when the process ends, however it ends.
    static const InstanceLock* const lock = new InstanceLock(QString::fromLatin1(BundleId::engine));
    return *lock;
}

BusNameClaim EngineServices::claimSingleInstance()
{
    // The lock first: an engine started without the bus (or on another one)
    // cannot see the bus name, but it sees the lock, and so does this one.
    const QString name = QString::fromLatin1(BundleId::engine);
    const InstanceLock& lock = instanceLock();
    if (lock.state() == InstanceLock::State::heldElsewhere) {
        BusNameClaim refused;
        // 0 only when the kernel cannot name the holder (another PID namespace).
        refused.ownerPid = lock.holderPid().value_or(0);
        // This engine may have been the one that cleared the lock's place.
        refused.error = lock.note();
        return refused;
    }
    BusNameClaim claim = SessionBus::claimName(name);
    if (!claim.claimed && !claim.ownerPid && lock.state() == InstanceLock::State::held) {
        // The bus cannot settle it; the lock held for this run does.
        claim.claimed = true;
        claim.error = QStringLiteral("the session bus is unavailable (%1); the lock %2 keeps this engine the only one")
                          .arg(claim.error, InstanceLock::pathFor(name));
    } else if (lock.state() == InstanceLock::State::unavailable) {
        claim.error = claim.error.isEmpty() ? QStringLiteral("the lock is unavailable (%1)").arg(lock.error())
                                            : claim.error + QStringLiteral("; the lock is unavailable (%1)").arg(lock.error());
    }
    // What stood in the runtime folder's place or the lock's, and was cleared away
    // (an unavailable lock's error says it already).
    if (lock.state() != InstanceLock::State::unavailable && !lock.note().isEmpty())
        claim.error = claim.error.isEmpty() ? lock.note() : claim.error + QStringLiteral("; ") + lock.note();
    return claim;
}
