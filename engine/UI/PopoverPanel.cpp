/*
 * Hosts a QML document in a frameless, always-on-top tool window that opens under an anchor and
 * closes itself when it loses activation. The constructor loads the document with the view model
 * already bound and listens to the window's activation and size. showUnder sizes and places the
 * window before showing it, onSizeChanged keeps a resized window inside the area it was given, and
 * onActiveChanged records when it closed so justClosedByDeactivation can refuse a reopen within
 * kReopenGuardMs.
 */
#include "UI/PopoverPanel.h"

#include "Helpers/DebugLog.h"
#include "UI/PanelPlacement.h"
#include "platform/Scheduler.h"

#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>

PopoverPanel::PopoverPanel(QQmlEngine& engine, const QUrl& content, QObject* viewModel, QObject* parent)
    : QObject(parent)
    , m_view(std::make_unique<QQuickView>(&engine, nullptr))
{
    // A tool window stays out of the task bar; frameless, above other windows.
    m_view->setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    m_view->setTitle(QStringLiteral("Orvane"));
    m_view->setColor(Qt::transparent);
    // The window follows the root item's size, so content that grows or shrinks fires
    // widthChanged/heightChanged and reaches onSizeChanged.
    m_view->setResizeMode(QQuickView::SizeViewToRootObject);
    // Set before setSource so the root object is created with viewModel already bound, not bound
    // after its first evaluation.
    m_view->setInitialProperties({{QStringLiteral("viewModel"), QVariant::fromValue(viewModel)}});
    m_view->setSource(content);
    if (m_view->status() == QQuickView::Error) {
        for (const QQmlError& error : m_view->errors())
            debugLog(QStringLiteral("Popover could not load: ") + error.toString());
    }
    connect(m_view.get(), &QWindow::activeChanged, this, &PopoverPanel::onActiveChanged);
    connect(m_view.get(), &QWindow::widthChanged, this, &PopoverPanel::onSizeChanged);
    connect(m_view.get(), &QWindow::heightChanged, this, &PopoverPanel::onSizeChanged);
}

PopoverPanel::~PopoverPanel() = default;

bool PopoverPanel::isVisible() const { return m_view->isVisible(); }

void PopoverPanel::showUnder(const QRect& anchor, const QRect& available)
{
    m_available = available;
    // Lay the content out now, so the first frame shows it at its own size and place.
    QSize size = m_view->size();
    if (QQuickItem* root = m_view->rootObject()) {
        root->ensurePolished();
        size = QSize(qRound(root->width()), qRound(root->height()));
        // A root item without an explicit size reports 0x0 until laid out; its implicit size is
        // used instead.
        if (size.isEmpty())
            size = QSize(qRound(root->implicitWidth()), qRound(root->implicitHeight()));
    }
    m_view->setGeometry(PanelPlacement::place(anchor, size, available));
    // Cleared so that only the activation this show asks for arms the close-on-deactivation in
    // onActiveChanged.
    m_wasActive = false;
    m_view->show();
    m_view->raise();
    m_view->requestActivate();
}

void PopoverPanel::close()
{
    m_wasActive = false;
    m_view->hide();
}

bool PopoverPanel::justClosedByDeactivation() const
{
    // -1 means it never closed this way. E.g. closed at 1000 ms and asked at 1250: 250 < 300,
    // true; asked at 1300: false.
    return m_deactivatedAtMs >= 0 && Scheduler::shared().monotonicMs() - m_deactivatedAtMs < kReopenGuardMs;
}

void PopoverPanel::onActiveChanged()
{
    if (m_view->isActive()) {
        m_wasActive = true;
        return;
    }
    // Only a panel that had activation can lose it; one still waiting for it stays.
    if (!m_wasActive || !m_view->isVisible())
        return;
    // Stamped before closing, so the click that took activation away is already inside the guard
    // when it arrives.
    m_deactivatedAtMs = Scheduler::shared().monotonicMs();
    close();
    emit deactivated();
}

void PopoverPanel::onSizeChanged()
{
    // An empty area means showUnder has not run yet, so there is nothing to keep the window
    // inside.
    if (!m_view->isVisible() || m_available.isEmpty())
        return;
    const QRect frame = PanelPlacement::afterResize(m_view->geometry(), m_available);
    if (frame != m_view->geometry())
        m_view->setGeometry(frame);
}
