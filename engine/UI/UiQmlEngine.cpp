#include "UI/UiQmlEngine.h"

#include "Shared/qml/ThemeKit.h"
#include "UI/QmlWindow.h"

#include <QQmlEngine>
#include <QQuickWindow>

// Generated with the module's type registrations.
void qml_register_types_Orvane_Floating();

QQmlEngine& UiQmlEngine::shared()
{
    static QQmlEngine* engine = [] {
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        qml_register_types_Orvane_Floating();
        auto* created = new QQmlEngine;
        ThemeKit::install(*created);
        return created;
    }();
    return *engine;
}

std::unique_ptr<QQuickWindow> UiQmlEngine::createWindow(const QString& fileName, QObject* viewModel)
{
    return createQmlWindow(shared(), QUrl(QStringLiteral("qrc:/qt/qml/Orvane/Floating/") + fileName), viewModel);
}
