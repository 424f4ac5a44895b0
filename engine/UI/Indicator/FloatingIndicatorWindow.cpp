#include "UI/Indicator/FloatingIndicatorWindow.h"

#include "Helpers/Base/DebugLog.h"
#include "Shared/qml/OrvaneThemeQml.h"
#include "UI/Common/FloatingWindow.h"
#include "UI/Common/UiQmlEngine.h"
#include "platform/WindowSystem.h"

#include <QCursor>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainterPath>
#include <QPointer>
#include <QQuickWindow>
#include <QRegion>
#include <QScreen>

FloatingIndicatorWindow::FloatingIndicatorWindow(QObject* parent) : QObject(parent) {}

FloatingIndicatorWindow::~FloatingIndicatorWindow() = default;

void FloatingIndicatorWindow::showError(const QString& message)
{
    present(IndicatorViewModel::Kind::Error, message, kErrorSize, kErrorTime);
}

void FloatingIndicatorWindow::showRetryableError(const QString& message)
{
    present(IndicatorViewModel::Kind::RetryableError, message, retryableSizeFor(message), kRetryableTime);
}

QSize FloatingIndicatorWindow::retryableSizeFor(const QString& message)
{
    // As RetryableErrorIndicator draws it: 11 px medium, beside an 11 px icon
    // and 5 px of space, 8 px in from each side of the card.
    constexpr int kTextMargin = kCardInset.width() + 2 * 8 + 11 + 5;
    QFont font(OrvaneThemeQml::fontFamily());
    font.setPixelSize(11);
    font.setWeight(QFont::Medium);
    const QFontMetrics metrics(font);
    auto lines = [&](int windowWidth) {
        const QRect r = metrics.boundingRect(QRect(0, 0, windowWidth - kTextMargin, 100000), Qt::TextWordWrap, message);
        return qMax(1, qRound(qreal(r.height()) / metrics.lineSpacing()));
    };
    if (lines(kRetryableSize.width()) <= 1)
        return kRetryableSize;
    int width = kRetryableSize.width();
    while (width < kRetryableMaxWidth && lines(width) > 2)
        width += 20;
    return {width, kRetryableTwoLineHeight};
}

void FloatingIndicatorWindow::showWarning(const QString& message)
{
    present(IndicatorViewModel::Kind::Info, message, kInfoSize, kInfoTime);
}

void FloatingIndicatorWindow::showMicSuggestion(const QString& deviceName)
{
    present(IndicatorViewModel::Kind::Info, deviceName + QStringLiteral(" connected \u2014 switch in Settings"), kInfoSize,
            kInfoTime);
}

void FloatingIndicatorWindow::present(IndicatorViewModel::Kind kind, const QString& message, QSize size,
                                      std::chrono::milliseconds time)
{
    m_viewModel.setState(kind, message);
    if (m_window) {
        m_window->resize(size);
        applyShape();
    }
    // A message replacing a visible one changes where it stands.
    if (!m_visible)
        showAt(size);
    // One dismissal for whatever shows: an earlier message's time never cuts a newer one short.
    Scheduler& scheduler = Scheduler::shared();
    QPointer<FloatingIndicatorWindow> self(this);
    m_dismissal = ScopedTimer(&scheduler, scheduler.schedule(time, [self] {
        if (!self)
            return;
        self->m_dismissal = ScopedTimer();
        self->hide();
    }));
}

void FloatingIndicatorWindow::hide()
{
    if (!m_visible)
        return;
    m_dismissal.cancel();
    if (m_window)
        m_window->hide();
    m_visible = false;
    debugLog(QStringLiteral("FloatingIndicator: Hidden"));
}

void FloatingIndicatorWindow::createWindow()
{
    m_window = UiQmlEngine::createWindow(QStringLiteral("IndicatorWindow.qml"), &m_viewModel);
    if (!m_window)
        return;
    // Unmanaged (no frame to catch clicks) and without an input region: clicks
    // land in the window below.
    FloatingWindow::configure(*m_window, Qt::X11BypassWindowManagerHint | Qt::WindowTransparentForInput);
    m_window->resize(kErrorSize);
}

void FloatingIndicatorWindow::showAt(QSize size)
{
    if (!m_window)
        createWindow();
    if (!m_window)
        return;
    m_window->resize(size);
    positionAtScreenCenter();
    applyShape();
    FloatingWindow::orderFront(*m_window, false);
    m_visible = true;
    debugLog(QStringLiteral("FloatingIndicator: Shown at screen center"));
}

int FloatingIndicatorWindow::screenIndexFor(const QList<QRect>& screens, std::optional<QRect> activeFrame, QPoint pointer,
                                            int primary)
{
    auto holding = [&screens](QPoint p) -> int {
        for (int i = 0; i < screens.size(); ++i)
            if (screens[i].contains(p))
                return i;
        return -1;
    };
    if (activeFrame) {
        if (const int i = holding(activeFrame->center()); i >= 0)
            return i;
    }
    if (const int i = holding(pointer); i >= 0)
        return i;
    return primary;
}

QScreen* FloatingIndicatorWindow::screenForFocusedWindow()
{
    const QList<QScreen*> screens = QGuiApplication::screens();
    QList<QRect> rects;
    for (const QScreen* screen : screens)
        rects << screen->geometry();
    const int index = screenIndexFor(rects, WindowSystem::shared().activeWindowFrame(), QCursor::pos(),
                                     int(screens.indexOf(QGuiApplication::primaryScreen())));
    return index >= 0 && index < screens.size() ? screens[index] : QGuiApplication::primaryScreen();
}

void FloatingIndicatorWindow::positionAtScreenCenter()
{
    if (!m_window)
        return;
    const QScreen* screen = screenForFocusedWindow();
    if (!screen)
        return;
    const QRect visible = screen->availableGeometry();
    const QSize size = m_window->size();
    m_window->setPosition(visible.x() + (visible.width() - size.width()) / 2,
                          visible.y() + (visible.height() - size.height()) / 2);
}

void FloatingIndicatorWindow::applyShape()
{
    if (!m_window)
        return;
    const QSize window = m_window->size();
    const QRectF card(kCardInset.width() / 2.0, kCardInset.height() / 2.0, window.width() - kCardInset.width(),
                      window.height() - kCardInset.height());
    QPainterPath path;
    path.addRoundedRect(card, kCardRadius, kCardRadius);
    FloatingWindow::applyShape(*m_window, QRegion(path.toFillPolygon().toPolygon()));
}
