#include "UI/StatusBar/PopoverPanel.h"

#include "UI/Common/QmlWindow.h"
#include "UI/StatusBar/PanelPlacement.h"
#include "platform/FloatingWindows.h"
#include "platform/Scheduler.h"

#include <QMouseEvent>

PopoverPanel::PopoverPanel(QQmlEngine& engine, const QUrl& document, QObject* viewModel, QObject* parent)
    : QObject(parent)
    , m_window(createQmlWindow(engine, document, viewModel))
{
    if (!m_window)
        return;
    // A tool window stays out of the task bar; frameless, above other windows.
    m_window->setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    m_window->installEventFilter(this);
    connect(m_window.get(), &QWindow::activeChanged, this, &PopoverPanel::onActiveChanged);
    connect(m_window.get(), &QWindow::visibleChanged, this, &PopoverPanel::onVisibleChanged);
    connect(m_window.get(), &QWindow::widthChanged, this, &PopoverPanel::onSizeChanged);
    connect(m_window.get(), &QWindow::heightChanged, this, &PopoverPanel::onSizeChanged);
    connect(m_window.get(), &QWindow::xChanged, this, &PopoverPanel::onMoved);
    connect(m_window.get(), &QWindow::yChanged, this, &PopoverPanel::onMoved);
}

PopoverPanel::~PopoverPanel() = default;

bool PopoverPanel::isVisible() const { return m_window && m_window->isVisible(); }

void PopoverPanel::showUnder(const QRect& anchor, const QRect& available)
{
    if (!m_window)
        return;
    m_available = available;
    // The first frame shows the content at its own size and in its place.
    layOutNow(*m_window);
    m_frame = PanelPlacement::place(anchor, m_window->size(), available);
    m_corrections = 0;
    m_window->setGeometry(m_frame);
    m_wasActive = false;
    m_window->create();
    FloatingWindows::shared().prepareMenu(m_window->winId());
    m_window->show();
    m_window->raise();
    m_window->requestActivate();
}

void PopoverPanel::close()
{
    m_wasActive = false;
    if (!m_window)
        return;
    if (m_pointerHeld)
        m_window->setMouseGrabEnabled(false);
    m_pointerHeld = false;
    m_window->hide();
}

void PopoverPanel::closeByDeactivation()
{
    m_deactivatedAtMs = Scheduler::shared().monotonicMs();
    close();
    emit deactivated();
}

bool PopoverPanel::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_window.get())
        return false;
    switch (event->type()) {
    case QEvent::Expose:
        // A grab needs a viewable window: taken once the panel is on screen, so a
        // click on the desktop (which activates nothing) reaches the panel too.
        if (!m_pointerHeld && m_window->isVisible() && m_window->isExposed())
            m_pointerHeld = m_window->setMouseGrabEnabled(true);
        break;
    case QEvent::MouseButtonPress: {
        const auto* press = static_cast<QMouseEvent*>(event);
        if (!QRect(QPoint(), m_window->size()).contains(press->position().toPoint())) {
            closeByDeactivation();
            return true;
        }
        break;
    }
    default: break;
    }
    return false;
}

bool PopoverPanel::justClosedByDeactivation() const
{
    return m_deactivatedAtMs >= 0 && Scheduler::shared().monotonicMs() - m_deactivatedAtMs < kReopenGuardMs;
}

void PopoverPanel::onActiveChanged()
{
    if (m_window->isActive()) {
        m_wasActive = true;
        return;
    }
    // Only a panel that had activation can lose it; one still waiting for it stays.
    if (!m_wasActive || !m_window->isVisible())
        return;
    closeByDeactivation();
}

void PopoverPanel::onVisibleChanged(bool visible)
{
    // Hidden by its view (Escape, which an open list takes first): closed as any
    // other way, so the pointer is taken again and the guard holds next time.
    if (!visible && (m_pointerHeld || m_wasActive))
        closeByDeactivation();
}

void PopoverPanel::onSizeChanged()
{
    if (!m_window->isVisible() || m_available.isEmpty())
        return;
    // The panel keeps the place it was given. The position that comes with a
    // size report can be stale: the report of a resize made while the panel
    // was hidden may arrive after the placement, with the position the window
    // had while the window manager let go of it (the screen's corner).
    m_frame = PanelPlacement::afterResize(QRect(m_frame.topLeft(), m_window->size()), m_available);
    if (m_frame != m_window->geometry())
        m_window->setGeometry(m_frame);
}

void PopoverPanel::onMoved()
{
    if (!m_window->isVisible() || m_available.isEmpty() || m_window->position() == m_frame.topLeft())
        return;
    // A stale report moved it (see above); a window manager that insists on
    // its own place is not fought for long.
    if (m_corrections >= kMaxCorrections)
        return;
    ++m_corrections;
    m_window->setGeometry(QRect(m_frame.topLeft(), m_window->size()));
}
