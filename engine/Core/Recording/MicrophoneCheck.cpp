/*
 * Guards a recording's start on the microphone. permitted() settles the permission through the
 * authorization object and asks for it when nobody has answered yet. arm() then schedules
 * checkAnswered, which ends the recording if the recorder is still not recording after
 * kAnswerDelay. Every late callback is wrapped by the liveness token, so after detach() neither
 * the permission answer nor the timer reaches this object. The Parts callbacks carry the resulting
 * state changes and failure reports back to the controller.
 */
#include "Core/Recording/MicrophoneCheck.h"

#include "Core/Common/RecordingFeedback.h"
#include "Core/Recording/DictationRecorder.h"
#include "Helpers/Base/DebugLog.h"
#include "Helpers/Permissions/Permissions.h"
#include "Helpers/Settings/AppSettings.h"
#include "platform/MicrophoneAuthorization.h"

MicrophoneCheck::MicrophoneCheck(Parts parts)
    : m_parts(std::move(parts))
{
}

void MicrophoneCheck::detach()
{
    m_timer.cancel();
    m_alive.end();
}

bool MicrophoneCheck::permitted()
{
    using Status = MicrophoneAuthorization::Status;
    switch (m_parts.authorization.authorizationStatus()) {
    case Status::authorized: return true;
    case Status::notDetermined: {
        Permissions::requestMicrophone(m_alive.guard([this](bool granted) {
            if (granted)
                m_parts.restart();
            else
                m_parts.fail(RecordingError::noMicrophonePermission);
        }));
        // While the request is pending the caller gets false; the answer later calls restart or
        // fail instead.
        return false;
    }
    case Status::denied:
    case Status::restricted:
        m_parts.fail(RecordingError::noMicrophonePermission);
        return false;
    }
    // Reached only for a status outside the listed cases.
    return false;
}

void MicrophoneCheck::arm()
{
    Scheduler& scheduler = m_parts.scheduler;
    m_timer = ScopedTimer(&scheduler, scheduler.schedule(kAnswerDelay, m_alive.guard([this] { checkAnswered(); })));
}

void MicrophoneCheck::checkAnswered()
{
    m_timer = ScopedTimer();
    // Nothing happens if the controller has left recording or the recorder did start.
    if (!m_parts.recording() || m_parts.recorder.isRecording())
        return;
    debugLog(QStringLiteral("[PIPE] ② ERROR — mic not responding after 5s timeout"));
    m_parts.recorder.cancelRecording();
    m_parts.endTranscription();
    // The error flag is written and flushed to the defaults at once, before the state goes idle.
    m_parts.settings.setMicrophoneError(true);
    m_parts.settings.defaults().synchronize();
    m_parts.toIdle();
    m_parts.indicator.showError(QStringLiteral("Mic not responding - check Settings"));
    // A failure the shell only logs: its own microphone message would cover this one.
    m_parts.fail(RecordingError::audioReadFailed);
}
