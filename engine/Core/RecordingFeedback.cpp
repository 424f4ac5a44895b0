/*
 * Gives every caller a menu-bar pill and a floating indicator to talk to before any real window
 * exists. shared() asks the SharedInstance for the object that setShared stored, and passes it a
 * fallback whose every method does nothing, so early calls are simply dropped.
 */
#include "Core/RecordingFeedback.h"

#include "platform/SharedInstance.h"

namespace {
// Until the application installs its windows nothing is shown.
class SilentPill : public MenuBarPill {
public:
    void setOnStartRecording(Action) override {}
    void setOnStopRecording(Action) override {}
    void show() override {}
    void hide() override {}
    void showIdle() override {}
    void showRecording() override {}
    void showProcessing() override {}
    void updateMicName() override {}
    void updateAudioLevel(float) override {}
    void showStatus(const QString&, double) override {}
    void showAccessibilityWarning() override {}
    void showMicrophoneWarning() override {}
    void clearAccessibilityWarning() override {}
    void clearMicrophoneWarning() override {}
};

class SilentIndicator : public FloatingIndicator {
public:
    void hide() override {}
    void showError(const QString&) override {}
    void showRetryableError(const QString&) override {}
    void showWarning(const QString&) override {}
    void showMicSuggestion(const QString&) override {}
};

SharedInstance<MenuBarPill> installedPill;
SharedInstance<FloatingIndicator> installedIndicator;
} // namespace

MenuBarPill& MenuBarPill::shared()
{
    // Built on the first call and kept for the program's life, so the reference handed out stays
    // valid while no pill is installed.
    static SilentPill fallback;
    return installedPill.get(fallback);
}

void MenuBarPill::setShared(MenuBarPill* pill) { installedPill.set(pill); }

FloatingIndicator& FloatingIndicator::shared()
{
    static SilentIndicator fallback;
    return installedIndicator.get(fallback);
}

void FloatingIndicator::setShared(FloatingIndicator* indicator) { installedIndicator.set(indicator); }
