#include "launcher/Onboarding/OnboardingWindow.h"

#include "launcher/Onboarding/OnboardingContainerViewModel.h"
#include "Shared/qml/ThemeKit.h"

#include <QEvent>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QScreen>

OnboardingWindow::OnboardingWindow(StepParts services, std::function<void()> onComplete, QObject* parent)
    : QObject(parent)
    , m_engine(std::make_unique<QQmlEngine>())
{
    ThemeKit::install(*m_engine);
    services.raiseWindow = [this] { raise(); };
    m_container = std::make_unique<OnboardingContainerViewModel>(std::move(services), std::move(onComplete));

    QQmlComponent component(m_engine.get(), QUrl(QStringLiteral("qrc:/orvane/launcher/OnboardingWindow.qml")));
    QObject* root = component.createWithInitialProperties({{QStringLiteral("container"), QVariant::fromValue<QObject*>(m_container.get())}});
    m_window = qobject_cast<QQuickWindow*>(root);
    if (!m_window) {
        qFatal("Onboarding window failed to load: %s", qPrintable(component.errorString()));
    }
    root->setParent(m_engine.get());
    m_window->setTitle(QStringLiteral("Orvane"));
    // Titled and closable only: no resizing, no minimising.
    m_window->setFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    m_window->setMinimumSize(kSize);
    m_window->setMaximumSize(kSize);
    m_window->resize(kSize);
    m_window->installEventFilter(this);
}

OnboardingWindow::~OnboardingWindow()
{
    if (m_window)
        m_window->removeEventFilter(this);
    // The views go before the view models they read.
    m_engine.reset();
    m_container.reset();
}

void OnboardingWindow::present()
{
    if (QScreen* screen = m_window->screen() ? m_window->screen() : QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        m_window->setPosition(area.x() + (area.width() - kSize.width()) / 2, area.y() + (area.height() - kSize.height()) / 2);
    }
    m_window->show();
    raise();
}

void OnboardingWindow::raise()
{
    if (!m_window || !m_window->isVisible())
        return;
    m_window->raise();
    m_window->requestActivate();
}

void OnboardingWindow::closeWindow()
{
    m_closingOurselves = true;
    if (m_window)
        m_window->close();
}

bool OnboardingWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_window && event->type() == QEvent::Close && !m_closingOurselves)
        emit closedByUser();
    return QObject::eventFilter(watched, event);
}
