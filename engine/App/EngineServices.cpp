#include "App/EngineServices.h"

#include "Shared/BundleIdentifiers.h"
#include "platform/InstanceLock.h"

EngineServices::EngineServices() = default;
EngineServices::~EngineServices() = default;

BusNameClaim EngineServices::claimSingleInstance()
{
    // The lock first: an engine started without the bus (or on another one)
    // cannot see the bus name, but it sees the lock, and so does this one.
    const QString name = QString::fromLatin1(BundleId::engine);
    m_instanceLock = std::make_unique<InstanceLock>(InstanceLock::pathFor(name));
    if (m_instanceLock->state() == InstanceLock::State::heldElsewhere) {
        BusNameClaim refused;
        // 0 only when the kernel cannot name the holder (another PID namespace).
        refused.ownerPid = m_instanceLock->holderPid().value_or(0);
        return refused;
    }
    BusNameClaim claim = SessionBus::claimName(name);
    if (!claim.claimed && !claim.ownerPid && m_instanceLock->state() == InstanceLock::State::held) {
        // The bus cannot settle it; the lock held for this run does.
        claim.claimed = true;
        claim.error = QStringLiteral("the session bus is unavailable (%1); the lock %2 keeps this engine the only one")
                          .arg(claim.error, InstanceLock::pathFor(name));
    } else if (m_instanceLock->state() == InstanceLock::State::unavailable) {
        claim.error = claim.error.isEmpty() ? QStringLiteral("the lock is unavailable (%1)").arg(m_instanceLock->error())
                                            : claim.error + QStringLiteral("; the lock is unavailable (%1)").arg(m_instanceLock->error());
    }
    return claim;
}
