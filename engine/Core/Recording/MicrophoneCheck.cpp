#include "Core/Recording/MicrophoneCheck.h"

#include "Core/Recording/DictationRecorder.h"
#include "Core/Common/RecordingFeedback.h"
#include "Helpers/AppSettings.h"
#include "Helpers/DebugLog.h"
#include "Helpers/Permissions.h"
#include "platform/MicrophoneAuthorization.h"

MicrophoneCheck::MicrophoneCheck(Parts parts)
    : m_parts(std::move(parts))
    , m_alive(std::make_shared<MicrophoneCheck*>(this))
{
}

void MicrophoneCheck::detach()
{
    m_timer.cancel();
    m_alive.reset();
}

bool MicrophoneCheck::permitted()
{
    using Status = MicrophoneAuthorization::Status;
    switch (m_parts.authorization.authorizationStatus()) {
    case Status::authorized: return true;
    case Status::notDetermined: {
        std::weak_ptr<MicrophoneCheck*> weak = m_alive;
        Permissions::requestMicrophone([weak](bool granted) {
            const auto self = weak.lock();
            if (!self)
                return;
            if (granted)
                (*self)->m_parts.restart();
            else
                (*self)->m_parts.fail(RecordingError::noMicrophonePermission);
        });
        return false;
    }
    case Status::denied:
    case Status::restricted:
        m_parts.fail(RecordingError::noMicrophonePermission);
        return false;
    }
    return false;
}

void MicrophoneCheck::arm()
{
    std::weak_ptr<MicrophoneCheck*> weak = m_alive;
    Scheduler& scheduler = m_parts.scheduler;
    m_timer = ScopedTimer(&scheduler, scheduler.schedule(kAnswerDelay, [weak] {
        if (const auto self = weak.lock())
            (*self)->checkAnswered();
    }));
}

void MicrophoneCheck::checkAnswered()
{
    m_timer = ScopedTimer();
    if (!m_parts.recording() || m_parts.recorder.isRecording())
        return;
    debugLog(QStringLiteral("[PIPE] ② ERROR — mic not responding after 5s timeout"));
    m_parts.recorder.cancelRecording();
    m_parts.endTranscription();
    m_parts.settings.setMicrophoneError(true);
    m_parts.settings.defaults().synchronize();
    m_parts.toIdle();
    m_parts.indicator.showError(QStringLiteral("Mic not responding - check Settings"));
    // A failure the shell only logs: its own microphone message would cover this one.
    m_parts.fail(RecordingError::audioReadFailed);
}
