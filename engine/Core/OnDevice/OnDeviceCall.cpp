/*
 * Bridges a blocking worker-thread request to the transcription service, which lives on the main
 * thread. post() hops to the main thread and asks the service only if the owner's weak pointer
 * still locks there. An instance's transcribe() posts, then sleeps on its shared Wait until an
 * answer lands or end() is called.
 */
#include "Core/OnDevice/OnDeviceCall.h"

#include "Core/OnDevice/LocalTranscriptionService.h"
#include "platform/Dispatch.h"

void OnDeviceCall::post(LocalTranscriptionService* local, std::weak_ptr<const void> owner, const QString& audioPath,
                        std::function<void(OnDeviceOutcome)> done, std::function<bool()> givenUp)
{
    Dispatch::runOnMain([local, owner = std::move(owner), audioPath, done = std::move(done), givenUp = std::move(givenUp)] {
        if (const auto alive = owner.lock())
            local->transcribe(audioPath, done, givenUp);
    });
}

OnDeviceCall::OnDeviceCall(LocalTranscriptionService& local, std::weak_ptr<const void> owner)
    : m_local(local)
    , m_owner(std::move(owner))
{
}

std::optional<OnDeviceOutcome> OnDeviceCall::transcribe(const QString& audioPath)
{
    {
        std::lock_guard lock(m_wait->mutex);
        // A call after end() returns at once without posting anything. A stale outcome from an
        // earlier call is cleared before the new request goes out.
        if (m_wait->ended)
            return std::nullopt;
        m_wait->outcome.reset();
    }
    // The callbacks hold the Wait only weakly, so an answer that arrives after this object is
    // destroyed finds nothing and is dropped.
    std::weak_ptr<Wait> weak = m_wait;
    post(&m_local, m_owner, audioPath, [weak](OnDeviceOutcome outcome) {
        const auto wait = weak.lock();
        if (!wait)
            return;
        std::lock_guard lock(wait->mutex);
        wait->outcome = std::move(outcome);
        wait->answered.notify_all();
    }, [weak] {
        const auto wait = weak.lock();
        return !wait || wait->ended.load();
    });
    std::unique_lock lock(m_wait->mutex);
    // The predicate covers spurious wakeups. Because ended is tested first below, end() wins over
    // an answer that arrives at the same moment.
    m_wait->answered.wait(lock, [this] { return m_wait->outcome || m_wait->ended; });
    if (m_wait->ended)
        return std::nullopt;
    return std::exchange(m_wait->outcome, std::nullopt);
}

void OnDeviceCall::end()
{
    std::lock_guard lock(m_wait->mutex);
    m_wait->ended = true;
    m_wait->answered.notify_all();
}
