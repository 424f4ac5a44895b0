#include "UI/Pill/MenuBarPillWindow.h"

#include "Helpers/Devices/AudioDeviceManager.h"
#include "Helpers/Settings/AppSettings.h"
#include "UI/Common/FloatingWindow.h"
#include "UI/Common/UiQmlEngine.h"
#include "UI/Pill/DesktopScreens.h"
#include "platform/Dispatch.h"
#include "platform/FloatingWindows.h"

#include <QQuickWindow>
#include <QRegion>
#include <QVariantAnimation>

MenuBarPillWindow::MenuBarPillWindow(SettingsSource settings, const AudioDeviceManager& devices, QObject* parent)
    : QObject(parent)
    , m_settings(std::move(settings))
    , m_devices(devices)
{
    m_viewModel.onTapped = [this] { handleTap(); };
    m_viewModel.onHoverResize = [this] { updateWindowSize(true); };
    m_viewModel.windowOrigin = [this] { return windowOrigin(); };
    m_viewModel.moveWindow = [this](QPointF origin) { moveWindow(origin); };
    m_viewModel.saveCurrentPosition = [this] { saveCurrentPosition(); };
    m_viewModel.resetToDefaultPosition = [this] { resetToDefaultPosition(); };
}

MenuBarPillWindow::~MenuBarPillWindow()
{
    if (m_resize)
        m_resize->stop();
    m_window.reset();
}

PillLook MenuBarPillWindow::look() const
{
    return PillLook{m_viewModel.isRecording(),        m_viewModel.isProcessing(),       m_viewModel.isHovered(),
                    m_viewModel.accessibilityMissing(), m_viewModel.microphoneMissing(), m_viewModel.statusMessage(),
                    m_viewModel.microphoneName()};
}

bool MenuBarPillWindow::ensureWindow()
{
    if (!m_window)
        createWindow();
    return m_window != nullptr;
}

void MenuBarPillWindow::createWindow()
{
    m_window = UiQmlEngine::createWindow(QStringLiteral("PillWindow.qml"), &m_viewModel);
    if (!m_window)
        return;
    FloatingWindow::configure(*m_window);
    m_window->resize(60, PillGeometry::kHeight);
    m_placedOrigin.reset();
    // Once the server has put the window where asked, the window's own place is
    // the truth again (the window manager may move it later).
    const auto reached = [this] {
        if (m_window && m_placedOrigin && DesktopScreens::fromQt(m_window->position(), m_window->size()) == *m_placedOrigin)
            m_placedOrigin.reset();
    };
    connect(m_window.get(), &QWindow::xChanged, this, reached);
    connect(m_window.get(), &QWindow::yChanged, this, reached);
    m_userHasCustomPosition = settings().pillPosition().has_value();
}

QSize MenuBarPillWindow::windowSize() const
{
    return m_window ? m_window->size() : QSize();
}

void MenuBarPillWindow::orderFront()
{
    if (!m_window)
        return;
    applyShape();
    FloatingWindow::orderFront(*m_window, true);
}

void MenuBarPillWindow::show()
{
    // Visibility only: a Save during a dictation keeps its look and its tick.
    if (!ensureWindow())
        return;
    sizeAndPlace();
    orderFront();
}

void MenuBarPillWindow::hide()
{
    if (m_window)
        m_window->hide();
    if (!m_viewModel.isRecording() && !m_viewModel.isProcessing())
        m_positionTimer.cancel();
}

void MenuBarPillWindow::showIdle()
{
    m_viewModel.setRecording(false);
    m_viewModel.setProcessing(false);
    m_positionTimer.cancel();
    if (!m_window)
        return;
    updateWindowSize(false);
    place();
}

void MenuBarPillWindow::showRecording()
{
    if (!ensureWindow())
        return;
    m_viewModel.setRecording(true);
    m_viewModel.setProcessing(false);
    m_viewModel.setHovered(false);
    m_viewModel.setRecordingSeconds(0);
    m_viewModel.resetLevels();
    // A recording that runs proves the microphone: a warning left by an
    // earlier device failure would make the next click relaunch the engine.
    m_viewModel.setMicrophoneMissing(false);
    startPositionTimer();
    sizeAndPlace();
    orderFront();
}

void MenuBarPillWindow::showProcessing()
{
    if (!ensureWindow())
        return;
    // Processing first: on the way the view never passes through the idle look.
    m_viewModel.setProcessing(true);
    m_viewModel.setRecording(false);
    m_viewModel.setHovered(false);
    startPositionTimer();
    sizeAndPlace();
    orderFront();
}

void MenuBarPillWindow::updateMicName()
{
    const QString uid = settings().audioInputDeviceUID();
    if (!uid.isEmpty())
        m_viewModel.setMicrophoneName(m_devices.getDeviceName(uid).value_or(QStringLiteral("No mic found")));
    else
        m_viewModel.setMicrophoneName(m_devices.getDefaultInputDeviceName().value_or(AudioDeviceManager::systemDefaultName()));
}

void MenuBarPillWindow::updateAudioLevel(float level)
{
    // The live level comes on the capture thread: straight to the meter, which
    // draws it there; the view model's signals belong to the main thread.
    if (Dispatch::isMainThread())
        m_viewModel.appendLevel(level);
    else
        m_viewModel.meter().pushLevel(level);
}

void MenuBarPillWindow::showStatus(const QString& text, double durationSeconds)
{
    m_viewModel.setStatusMessage(text);
    updateWindowSize(false);
    // One timer for every text: a newer text is never cut short by an older one's.
    Scheduler& scheduler = Scheduler::shared();
    const auto delay = std::chrono::milliseconds(qint64(durationSeconds * 1000));
    QPointer<MenuBarPillWindow> self(this);
    m_statusTimer = ScopedTimer(&scheduler, scheduler.schedule(delay, [self] {
        if (!self)
            return;
        self->m_statusTimer = ScopedTimer();
        self->m_viewModel.setStatusMessage(QString());
        self->updateWindowSize(false);
    }));
}

void MenuBarPillWindow::showAccessibilityWarning()
{
    if (ensureWindow())
        showWarning([this] { m_viewModel.setAccessibilityMissing(true); });
}

void MenuBarPillWindow::showMicrophoneWarning()
{
    if (ensureWindow())
        showWarning([this] { m_viewModel.setMicrophoneMissing(true); });
}

void MenuBarPillWindow::showWarning(const std::function<void()>& setFlag)
{
    setFlag();
    sizeAndPlace();
    orderFront();
}

void MenuBarPillWindow::clearAccessibilityWarning()
{
    m_viewModel.setAccessibilityMissing(false);
    finishWarningChange();
}

void MenuBarPillWindow::clearMicrophoneWarning()
{
    m_viewModel.setMicrophoneMissing(false);
    finishWarningChange();
}

void MenuBarPillWindow::finishWarningChange()
{
    const bool otherWarning = m_viewModel.accessibilityMissing() || m_viewModel.microphoneMissing();
    if (!settings().showVisualFeedback() && !otherWarning && !m_viewModel.isRecording() && !m_viewModel.isProcessing())
        hide();
    else
        updateWindowSize(false);
}

void MenuBarPillWindow::resetToDefaultPosition()
{
    settings().clearPillPosition();
    settings().defaults().synchronize();
    m_userHasCustomPosition = false;
    place();
}

QRect MenuBarPillWindow::screenFrame() const
{
    if (!m_window || !m_window->isVisible())
        return {};
    return m_window->geometry();
}

QPointF MenuBarPillWindow::windowOrigin() const
{
    if (!m_window)
        return {};
    return m_placedOrigin.value_or(DesktopScreens::fromQt(m_window->position(), m_window->size()));
}

void MenuBarPillWindow::moveWindow(QPointF origin)
{
    if (!m_window)
        return;
    const QPoint target = DesktopScreens::toQt(origin, m_window->size());
    // Already there, no other move on its way: the once-a-second placing of a
    // dictation sends the display nothing (each move costs a frame of the pill).
    if (!m_placedOrigin && target == m_window->position())
        return;
    m_placedOrigin = origin;
    m_window->setPosition(target);
}

void MenuBarPillWindow::saveCurrentPosition()
{
    if (!m_window)
        return;
    m_userHasCustomPosition = true;
    settings().setPillPosition(windowOrigin());
    settings().defaults().synchronize();
}

bool MenuBarPillWindow::isResizing() const { return !m_resize.isNull(); }

void MenuBarPillWindow::setWindowGeometry(QPointF origin, QSize size)
{
    m_placedOrigin = origin;
    m_window->setGeometry(QRect(DesktopScreens::toQt(origin, size), size));
}

void MenuBarPillWindow::updateWindowSize(bool animated)
{
    if (!m_window)
        return;
    const QPointF remembered = windowOrigin();
    const QSize target(PillGeometry::width(look()), PillGeometry::kHeight);
    if (m_resize)
        m_resize->stop();
    if (animated && m_window->isVisible() && PillGeometry::animatesResize(remembered)) {
        // Grows and shrinks from its left edge where it stands.
        auto* animation = new QVariantAnimation(this);
        animation->setDuration(kResizeAnimationMs);
        animation->setEasingCurve(QEasingCurve::InOutQuad);
        animation->setStartValue(m_window->width());
        animation->setEndValue(target.width());
        // Each step keeps the place last asked for, so a drag or a reset to the
        // default place during the animation is not undone by it.
        connect(animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& width) {
            if (!m_window)
                return;
            setWindowGeometry(windowOrigin(), QSize(width.toInt(), PillGeometry::kHeight));
            applyShape();
        });
        m_resize = animation;
        animation->start(QAbstractAnimation::DeleteWhenStopped);
        return;
    }
    setWindowGeometry(remembered, target);
    if (!m_userHasCustomPosition)
        place();
    applyShape();
}

// Sized without animation, then placed once; the shape follows with orderFront().
void MenuBarPillWindow::sizeAndPlace()
{
    if (m_resize)
        m_resize->stop();
    setWindowGeometry(windowOrigin(), QSize(PillGeometry::width(look()), PillGeometry::kHeight));
    place();
}

void MenuBarPillWindow::place()
{
    // The user's drag owns the window's place until it ends.
    if (!m_window || m_viewModel.isDragging())
        return;
    const QSizeF size = m_window->size();
    const QList<ScreenArea> screens = DesktopScreens::current();
    if (m_userHasCustomPosition) {
        if (const std::optional<QPointF> stored = settings().pillPosition()) {
            moveWindow(PillGeometry::clampToScreen(screens, *stored, size));
            return;
        }
    }
    moveWindow(PillGeometry::defaultOrigin(screens, DesktopScreens::mouseLocation(), size));
}

void MenuBarPillWindow::startPositionTimer()
{
    Scheduler& scheduler = Scheduler::shared();
    QPointer<MenuBarPillWindow> self(this);
    m_positionTimer = ScopedTimer(&scheduler, scheduler.schedule(kTickInterval, [self] {
        if (!self)
            return;
        if (self->m_viewModel.isRecording())
            self->m_viewModel.setRecordingSeconds(self->m_viewModel.recordingSeconds() + 1);
        // A default-placed pill follows the mouse to another screen and stays centred.
        if (!self->m_userHasCustomPosition)
            self->place();
        // The next placing and shape (the stop's among them) read these answers.
        FloatingWindows::shared().askAhead();
    }, true));
}

void MenuBarPillWindow::handleTap()
{
    // A dictation under way is stopped (or its processing cancelled) whatever
    // warning is also set: that is what the pill's look shows.
    if (m_viewModel.isRecording() || m_viewModel.isProcessing()) {
        if (m_onStop)
            m_onStop();
    } else if (m_viewModel.microphoneMissing()) {
        if (m_onRelaunch)
            m_onRelaunch();
    } else if (m_viewModel.accessibilityMissing()) {
        if (m_onPromptAccessibility)
            m_onPromptAccessibility();
    } else if (m_onStart) {
        m_onStart();
    }
}

void MenuBarPillWindow::applyShape()
{
    if (!m_window)
        return;
    // The drawn capsule inside the margin.
    const int m = PillGeometry::kMargin, h = PillGeometry::kPillHeight;
    const int inner = std::max(m_window->width() - 2 * m, h);
    QRegion capsule(QRect(m, m, h, h), QRegion::Ellipse);
    capsule += QRegion(QRect(m + inner - h, m, h, h), QRegion::Ellipse);
    capsule += QRegion(QRect(m + h / 2, m, inner - h, h));
    FloatingWindow::applyShape(*m_window, capsule);
}
