#include "support/QmlScene.h"
#include "support/WaitScale.h"

#include "Shared/qml/ThemeKit.h"

#include <QDir>
#include <QQmlComponent>
#include <QScreen>
#include <QTest>

#include <cstdio>

QmlScene::QmlScene()
{
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    m_engine = std::make_unique<QQmlEngine>();
    ThemeKit::install(*m_engine);
}

QmlScene::~QmlScene()
{
    m_roots.clear();
    m_engine.reset();
}

QQuickWindow* QmlScene::load(const QByteArray& qml)
{
    QQmlComponent component(m_engine.get());
    component.setData(qml, QUrl(QStringLiteral("qrc:/test/Scene.qml")));
    std::unique_ptr<QObject> root(component.create());
    if (!root) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return nullptr;
    }
    auto* window = qobject_cast<QQuickWindow*>(root.get());
    m_roots.push_back(std::move(root));
    return window;
}

QImage QmlScene::grab(QQuickWindow* window)
{
    if (!window->isVisible()) {
        window->show();
        if (!QTest::qWaitForWindowExposed(window, scaledWaitMs(5000)))
            return QImage();
    }
    return window->grabWindow();
}

QImage QmlScene::grabFromDisplay(QWindow* window)
{
    QScreen* screen = window->screen();
    if (!screen)
        return QImage();
    return screen->grabWindow(window->winId()).toImage().convertToFormat(QImage::Format_ARGB32);
}

QString QmlScene::shotsFolder()
{
    const QByteArray binary = qgetenv("ORVANE_BINARY_DIR");
    const QString root = binary.isEmpty() ? QDir::currentPath() : QString::fromLocal8Bit(binary);
    const QString folder = root + QStringLiteral("/ui-shots");
    QDir().mkpath(folder);
    return folder;
}

QString QmlScene::saveShot(const QImage& image, const QString& name)
{
    const QString path = shotsFolder() + QLatin1Char('/') + name + QStringLiteral(".png");
    image.save(path);
    return path;
}
