#include "launcher/Onboarding/EngineGrantWatch.h"

#include "Shared/BundleIdentifiers.h"
#include "platform/SessionBus.h"

EngineGrantWatch::EngineGrantWatch(Scheduler& scheduler, std::function<bool()> storedFlag, QObject* parent)
    : QObject(parent)
    , m_scheduler(scheduler)
    , m_storedFlag(std::move(storedFlag))
{
}

EngineGrantWatch::~EngineGrantWatch() = default;

void EngineGrantWatch::observeOnly(const QString& noticeName)
{
    m_observer = new NoticeObserver(this);
    m_observer->acceptOnlyFrom(QString::fromLatin1(BundleId::engine));
    m_observer->observe(noticeName);
    connect(m_observer, &NoticeObserver::noticeReceived, this, [this] { emit granted(); });
}

void EngineGrantWatch::start(const QString& noticeName, std::chrono::milliseconds interval)
{
    m_poll = ScopedTimer(&m_scheduler, m_scheduler.schedule(
                                           interval,
                                           [this] {
                                               if (m_storedFlag())
                                                   emit granted();
                                           },
                                           true));
    observeOnly(noticeName);
}

bool EngineGrantWatch::isObserving() const
{
    return m_observer && !m_observer->observedNames().isEmpty();
}

void EngineGrantWatch::stop()
{
    m_poll.cancel();
    if (m_observer) {
        m_observer->removeAll();
        m_observer->disconnect(this);
    }
}
