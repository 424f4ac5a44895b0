#include "launcher/Onboarding/HoldToTalkStepViewModel.h"

#include "launcher/Engine/EngineDefaults.h"
#include "launcher/Onboarding/OnboardingState.h"
#include "launcher/Onboarding/ShortcutNames.h"
#include "Shared/Defaults.h"
#include "Shared/KeyCaptureRules.h"
#include "Shared/KeyStroke.h"
#include "Shared/OrvaneNotification.h"
#include "Shared/SharedSettingsKeys.h"
#include "platform/KeyboardLayout.h"
#include "platform/LocalKeyMonitor.h"
#include "platform/SessionBus.h"

HoldToTalkStepViewModel::HoldToTalkStepViewModel(OnboardingState& state, Poster poster, QObject* parent,
                                                 std::function<bool()> rightAltIsAltGr)
    : StepViewModel(parent)
    , m_state(state)
    , m_poster(poster ? std::move(poster) : Poster([](const QString& name) { SessionBus::postNotice(name); }))
    , m_selectedKeyCode(KeyCaptureRules::defaultHoldKey(rightAltIsAltGr ? rightAltIsAltGr()
                                                                 : KeyboardLayout::rightAltIsAltGr()))
{
}

HoldToTalkStepViewModel::~HoldToTalkStepViewModel() = default;

QString HoldToTalkStepViewModel::keyName() const
{
    return ShortcutNames::holdKeyName(m_selectedKeyCode);
}

void HoldToTalkStepViewModel::appear()
{
    const auto suite = EngineDefaults::readEngineSettings();
    if (suite && suite->boolean(SharedSettingsKeys::holdToTalkConfiguredByUser))
        m_state.completeCurrentStep();
}

void HoldToTalkStepViewModel::disappear()
{
    // Leaving while a key is being captured: no monitor outlives the page.
    m_monitor.reset();
    m_isRecordingKey = false;
    m_left = true;
}

void HoldToTalkStepViewModel::startRecordingKey()
{
    if (m_left)
        return;
    m_isRecordingKey = true;
    m_showRejection = false;
    const LocalKeyMonitor::Handler handler = [this](const KeyStroke::Stroke& stroke) { return onStroke(stroke); };
    m_monitor = std::make_unique<LocalKeyMonitor>(handler, handler);
    emit changed();
}

void HoldToTalkStepViewModel::stopRecordingKey()
{
    m_isRecordingKey = false;
    m_monitor.reset();
    emit changed();
}

void HoldToTalkStepViewModel::later(std::function<void()> work)
{
    QMetaObject::invokeMethod(this, [this, work = std::move(work)] {
        if (m_isRecordingKey)
            work();
    }, Qt::QueuedConnection);
}

bool HoldToTalkStepViewModel::onStroke(const KeyStroke::Stroke& stroke)
{
    using KeyCaptureRules::Verdict;
    const quint16 code = stroke.keyCode;
    const KeyCaptureRules::Decision decision =
        KeyCaptureRules::classify(stroke, KeyCaptureRules::Recorder::onboardingHoldKey);
    switch (decision.verdict) {
    case Verdict::ignore: break;
    case Verdict::accept: later([this, code] { accept(code); }); break;
    case Verdict::cancel: later([this] { stopRecordingKey(); }); break;
    case Verdict::refuseSuper:
    case Verdict::refuseRegular: later([this] { reject(kRejection); }); break;
    case Verdict::refuseAltGr: later([this] { reject(KeyCaptureRules::kAltGrRejection); }); break;
    }
    return decision.consume;
}

void HoldToTalkStepViewModel::accept(quint16 keyCode)
{
    m_selectedKeyCode = keyCode;
    // The reason a key was refused is about that key, not the one now chosen.
    m_showRejection = false;
    stopRecordingKey();
}

void HoldToTalkStepViewModel::reject(const QString& text)
{
    m_rejectionText = text;
    m_showRejection = true;
    emit changed();
}

void HoldToTalkStepViewModel::saveAndComplete()
{
    if (m_left)
        return;
    disappear();
    EngineDefaults::writeEngineValues({{SharedSettingsKeys::holdToTalk, true},
                                       {SharedSettingsKeys::holdToTalkKeyCode, int(m_selectedKeyCode)},
                                       {SharedSettingsKeys::holdToTalkConfiguredByUser, true}});
    m_poster(OrvaneNotification::settingsChanged);
    m_state.completeCurrentStep();
}

void HoldToTalkStepViewModel::skip()
{
    if (m_left)
        return;
    disappear();
    m_state.skipCurrentStep();
}
