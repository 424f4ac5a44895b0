#pragma once
// The floating pill: a small borderless window on every desktop that never
// takes the focus. Idle it shows the product mark (the microphone's name on
// hover), while recording the level meter and the elapsed time, while
// processing pulsing dots; also short status texts and the two permission
// warnings. It owns the window and its view model, sizes and places the
// window, runs the one-second tick of a dictation, and turns a click into the
// action the pill's look promises.

#include "Core/Common/RecordingFeedback.h"
#include "UI/Pill/MenuBarPillViewModel.h"
#include "UI/Pill/PillGeometry.h"
#include "platform/Scheduler.h"

#include <QObject>
#include <QPointer>
#include <memory>

class AppSettings;
class AudioDeviceManager;
class QQuickWindow;
class QVariantAnimation;

class MenuBarPillWindow : public QObject, public MenuBarPill {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kTickInterval{1000};
    static constexpr int kResizeAnimationMs = 150;

    // `settings` is asked on use: the store is opened only once the engine runs.
    using SettingsSource = std::function<AppSettings&()>;
    MenuBarPillWindow(SettingsSource settings, const AudioDeviceManager& devices, QObject* parent = nullptr);
    ~MenuBarPillWindow() override;

    // MenuBarPill
    void setOnStartRecording(Action action) override { m_onStart = std::move(action); }
    void setOnStopRecording(Action action) override { m_onStop = std::move(action); }
    void show() override;
    void hide() override;
    void showIdle() override;
    void showRecording() override;
    void showProcessing() override;
    void updateMicName() override;
    void updateAudioLevel(float level) override;
    void showStatus(const QString& text, double durationSeconds) override;
    void showReadiness(const QString& stateLine) override { m_viewModel.setReadinessText(stateLine); }
    void showAccessibilityWarning() override;
    void showMicrophoneWarning() override;
    void clearAccessibilityWarning() override;
    void clearMicrophoneWarning() override;
    QRect screenFrame() const override;

    // The repairs a click on a warning starts (wired by the application).
    void setOnRelaunchForMicrophone(Action action) { m_onRelaunch = std::move(action); }
    void setOnPromptAccessibility(Action action) { m_onPromptAccessibility = std::move(action); }

    // Also called by the views (through the view model) and the settings.
    void resetToDefaultPosition();
    // Bottom-left, y-up; (0, 0) without a window.
    QPointF windowOrigin() const;
    void moveWindow(QPointF origin);
    void saveCurrentPosition();
    void updateWindowSize(bool animated);

    MenuBarPillViewModel& viewModel() { return m_viewModel; }
    QQuickWindow* window() const { return m_window.get(); }
    bool userHasCustomPosition() const { return m_userHasCustomPosition; }
    bool isResizing() const;
    PillLook look() const;

private:
    bool ensureWindow();
    void createWindow();
    void orderFront();
    void place();
    void sizeAndPlace();
    void startPositionTimer();
    void handleTap();
    void showWarning(const std::function<void()>& setFlag);
    void finishWarningChange();
    void applyShape();
    QSize windowSize() const;
    void setWindowGeometry(QPointF origin, QSize size);

    AppSettings& settings() const { return m_settings(); }

    SettingsSource m_settings;
    const AudioDeviceManager& m_devices;
    MenuBarPillViewModel m_viewModel;
    std::unique_ptr<QQuickWindow> m_window;
    QPointer<QVariantAnimation> m_resize;
    ScopedTimer m_positionTimer;
    ScopedTimer m_statusTimer;
    bool m_userHasCustomPosition = false;
    // The place last asked for: the window manager confirms a move later, so a
    // place read back from the window during a drag can be a step behind.
    std::optional<QPointF> m_placedOrigin;
    Action m_onStart, m_onStop, m_onRelaunch, m_onPromptAccessibility;
};
