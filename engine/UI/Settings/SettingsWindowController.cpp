/*
 * Opens, places and tears down the one settings window and the view model it shows. `open` builds
 * a fresh `SettingsViewModel` from the stored form services, creates the QML window on it, sizes
 * the form to the room its screen leaves beside the pill and places it at the last remembered
 * position or centred on the primary screen. Closing by any route ends in `discard`, which
 * remembers the position and drops both window and model. `Parts::desktop` wires the form's side
 * effects to the application's shared settings, devices, theme and pill.
 */
#include "UI/Settings/SettingsWindowController.h"

#include "Core/Common/RecordingFeedback.h"
#include "Helpers/Base/DebugLog.h"
#include "Core/Shortcut/ShortcutConflictDetector.h"
#include "Helpers/Devices/AudioDeviceManager.h"
#include "Helpers/History/ClipboardHistory.h"
#include "UI/Common/Appearance.h"
#include "UI/Common/QmlWindow.h"
#include "UI/Common/WindowRoom.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QScreen>
#include <QTimer>

namespace {
// Room for the window manager's title bar and borders while the window has no
// frame yet: twice a usual title bar, so that a window centred in the height
// left keeps its title bar on the screen.
constexpr int kAssumedFrameHeight = 56;

} // namespace

QRect SettingsWindowController::roomOn(const QScreen& screen, const QWindow& window) const
{
    // With no pill frame source an empty rect is passed, so only the screen's available geometry
    // limits the room.
    const QRect pill = m_services.pillFrame ? m_services.pillFrame() : QRect();
    // Before the window is shown it has no frame margins, so an assumed title height stands in.
    const int title = window.frameMargins().top() > 0 ? window.frameMargins().top() : WindowRoom::kAssumedTitleHeight;
    return WindowRoom::clearOfPill(screen.availableGeometry(), pill, title);
}

// The form scrolls inside whatever height its screen leaves it beside the pill.
void SettingsWindowController::fitToRoom(QQuickWindow& window) const
{
    QScreen* screen = window.screen();
    if (!screen)
        return;
    const QMargins frame = window.frameMargins();
    // Both top and bottom margins are counted here, unlike in `roomOn`; with none yet known, 56 is
    // taken off instead.
    const int frameHeight = frame.top() + frame.bottom() > 0 ? frame.top() + frame.bottom() : kAssumedFrameHeight;
    // The floor of 1 keeps the QML height positive when the pill and frame leave no room.
    window.setProperty("availableHeight", qMax(1, roomOn(*screen, window).height() - frameHeight));
}

SettingsWindowController::Parts SettingsWindowController::Parts::desktop(QQmlEngine& qml, MenuBarPill& pill,
                                                                     std::function<void(bool)> suppressShortcut)
{
    // Wraps the engine reference in a getter and defers to the overload below.
    return desktop([&qml]() -> QQmlEngine& { return qml; }, pill, std::move(suppressShortcut));
}

SettingsWindowController::Parts SettingsWindowController::Parts::desktop(std::function<QQmlEngine&()> qml, MenuBarPill& pill,
                                                                     std::function<void(bool)> suppressShortcut)
{
    // One device manager for the whole program, shared by every `Parts` built here.
    static AudioDeviceManager devices;
    Parts services;
    services.form.settings = &AppSettings::shared();
    services.form.devices = &devices;
    services.form.detector = &ShortcutConflictDetector::shared();
    services.form.applyAppearance = [] { applyAppAppearance(OrvaneTheme::provider().resolvedAppearance()); };
    // The lambdas hold `pill` by reference, so the pill must outlive these services and any
    // controller built from them; `rightAltIsAltGr` is left empty.
    services.form.showPill = [&pill](bool show) {
        if (show)
            pill.show();
        else
            pill.hide();
    };
    services.form.updatePillMicName = [&pill] { pill.updateMicName(); };
    services.form.cleanupExpiredRecordings = [] { ClipboardHistory::shared().cleanupExpiredRecordings(); };
    services.form.openUrl = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    services.form.suppressShortcut = std::move(suppressShortcut);
    services.qml = std::move(qml);
    services.view = QUrl(QStringLiteral("qrc:/qt/qml/Orvane/Engine/SettingsView.qml"));
    services.pillFrame = [&pill] { return pill.screenFrame(); };
    return services;
}

SettingsWindowController::SettingsWindowController(Parts services, QObject* parent)
    : QObject(parent)
    , m_services(std::move(services))
{
}

SettingsWindowController::~SettingsWindowController()
{
    // The window's view goes before the model it reads.
    m_window.reset();
    // The view model is reset last: the QML window binds to it until it is gone.
    m_viewModel.reset();
}

bool SettingsWindowController::isOpen() const { return m_window && m_window->isVisible(); }

void SettingsWindowController::open(std::function<void()> onSave, Focus focus)
{
    // A visible window is only raised, so at most one form exists and unsaved edits survive a
    // second open.
    if (isOpen()) {
        if (focus == Focus::shortcut)
            m_viewModel->focusShortcut();
        m_window->raise();
        m_window->requestActivate();
        return;
    }
    // Drops a hidden window whose deferred discard has not yet run.
    discard();
    auto viewModel = std::make_unique<SettingsViewModel>(m_services.form);
    viewModel->onSave = std::move(onSave);
    // Capturing `this` holds because the controller owns the view model and resets it first.
    viewModel->onClose = [this] { close(); };
    if (focus == Focus::shortcut)
        viewModel->focusShortcut();
    auto window = createQmlWindow(m_services.qml(), m_services.view, viewModel.get());
    // On failure the local view model is destroyed here and nothing is stored, so the next open
    // starts clean.
    if (!window)
        return;
    window->setTitle(QStringLiteral("Settings"));
    window->setFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    // The available height is set before layout so the first layout already fits the screen.
    fitToRoom(*window);
    layOutNow(*window);
    // The primary screen goes first because `placement` centres on the first rect when nothing
    // remembered fits.
    QList<QRect> screens;
    if (QScreen* primary = QGuiApplication::primaryScreen())
        screens << roomOn(*primary, *window);
    for (QScreen* screen : QGuiApplication::screens()) {
        if (screen != QGuiApplication::primaryScreen())
            screens << roomOn(*screen, *window);
    }
    if (!screens.isEmpty())
        window->setPosition(placement(m_lastPosition, window->size(), screens));
    connect(window.get(), &QWindow::screenChanged, this, [this, w = window.get()] { fitToRoom(*w); });
    // The user's close goes the same way as Cancel: the form is dropped with its window.
    connect(window.get(), &QWindow::visibleChanged, this, [this](bool visible) {
        if (!visible)
            QTimer::singleShot(0, this, [this] {
                if (m_window && !m_window->isVisible())
                    discard();
            });
    });
    m_viewModel = std::move(viewModel);
    m_window = std::move(window);
    m_window->show();
    m_window->raise();
    m_window->requestActivate();
    emit opened();
}

void SettingsWindowController::close()
{
    if (m_window)
        m_window->close();
}

// A capture still running ends with its form (the fields give the global shortcut back).
void SettingsWindowController::discard()
{
    // Saved before the reset so the next window reopens where this one was.
    if (m_window)
        m_lastPosition = m_window->position();
    m_window.reset();
    m_viewModel.reset();
}

QPoint SettingsWindowController::placement(const std::optional<QPoint>& remembered, QSize size, const QList<QRect>& screens)
{
    if (screens.isEmpty())
        return remembered.value_or(QPoint());
    if (remembered) {
        const QRect wanted(*remembered, size);
        const QRect* best = nullptr;
        int bestArea = 0;
        for (const QRect& screen : screens) {
            const QRect common = screen.intersected(wanted);
            const int area = common.isEmpty() ? 0 : common.width() * common.height();
            // The screen overlapping the remembered rect most wins; ties keep the earlier screen.
            if (area > bestArea) {
                best = &screen;
                bestArea = area;
            }
        }
        if (best) {
            // Keep it whole on that screen; a screen smaller than the window shows its top left.
            const int x = qMax(best->left(), qMin(wanted.left(), best->right() + 1 - size.width()));
            // Example: screen 0,0 1920x1080, remembered 1800,100, size 400x600 gives x = max(0,
            // min(1800, 1520)) = 1520 and y = 100.
            const int y = qMax(best->top(), qMin(wanted.top(), best->bottom() + 1 - size.height()));
            return {x, y};
        }
    }
    // Reached when nothing is remembered or the remembered rect touches no screen.
    const QRect first = screens.first();
    return first.center() - QPoint(size.width() / 2, size.height() / 2);
}
