#include "launcher/Onboarding/HoldToTalkStepViewModel.h"

#include "launcher/Engine/EngineDefaults.h"
#include "launcher/Onboarding/OnboardingState.h"
#include "launcher/Onboarding/ShortcutNames.h"
#include "Shared/Defaults.h"
#include "Shared/KeyModifiers.h"
#include "Shared/KeyStroke.h"
#include "Shared/OrvaneNotification.h"
#include "platform/LocalKeyMonitor.h"
#include "platform/SessionBus.h"

namespace {
constexpr quint16 kEscapeKeyCode = 53;
// Shift, Control and Option: a Command held alone never picks a hold key.
constexpr quint64 kHoldModifierMask = KeyModifiers::kShift | KeyModifiers::kControl | KeyModifiers::kOption;
} // namespace

HoldToTalkStepViewModel::HoldToTalkStepViewModel(OnboardingState& state, Poster poster, QObject* parent)
    : StepViewModel(parent)
    , m_state(state)
    , m_poster(poster ? std::move(poster) : Poster([](const QString& name) { SessionBus::postNotice(name); }))
    , m_selectedKeyCode(KeyModifiers::kDefaultHoldToTalkKeyCode)
{
}

HoldToTalkStepViewModel::~HoldToTalkStepViewModel() = default;

QString HoldToTalkStepViewModel::keyName() const
{
    return ShortcutNames::holdKeyName(m_selectedKeyCode);
}

void HoldToTalkStepViewModel::appear()
{
    const auto suite = EngineDefaults::readEngineSuite();
    if (suite && suite->boolean(QStringLiteral("holdToTalkConfiguredByUser")))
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
    m_monitor = std::make_unique<LocalKeyMonitor>(
        [this](const KeyStroke::Stroke& stroke) { return onKeyDown(stroke); },
        [this](const KeyStroke::Stroke& stroke) { return onFlagsChanged(stroke); });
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

bool HoldToTalkStepViewModel::onKeyDown(const KeyStroke::Stroke& stroke)
{
    const quint16 code = stroke.keyCode;
    if (code == kEscapeKeyCode) {
        later([this] { stopRecordingKey(); });
        return false;
    }
    if (KeyStroke::isFunctionKey(code)) {
        later([this, code] { accept(code); });
        return true;
    }
    later([this] { reject(); });
    return false;
}

bool HoldToTalkStepViewModel::onFlagsChanged(const KeyStroke::Stroke& stroke)
{
    const quint16 code = stroke.keyCode;
    if (KeyStroke::isCommandKey(code))
        later([this] { reject(); });
    else if (KeyStroke::isHoldModifierKey(code) && (stroke.flags & kHoldModifierMask) != 0)
        later([this, code] { accept(code); });
    return false;
}

void HoldToTalkStepViewModel::accept(quint16 keyCode)
{
    m_selectedKeyCode = keyCode;
    stopRecordingKey();
}

void HoldToTalkStepViewModel::reject()
{
    m_showRejection = true;
    emit changed();
}

void HoldToTalkStepViewModel::saveAndComplete()
{
    if (m_left)
        return;
    disappear();
    EngineDefaults::writeEngineValues({{QStringLiteral("holdToTalk"), true},
                                       {QStringLiteral("holdToTalkKeyCode"), int(m_selectedKeyCode)},
                                       {QStringLiteral("holdToTalkConfiguredByUser"), true}});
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
