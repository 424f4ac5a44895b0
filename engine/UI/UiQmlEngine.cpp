#include "UI/UiQmlEngine.h"

#include "Helpers/DebugLog.h"
#include "Shared/qml/ThemeKit.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>

// Generated with the module's type registrations.
void qml_register_types_Orvane_Engine();

QQmlEngine& UiQmlEngine::shared()
{
    static QQmlEngine* engine = [] {
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        qml_register_types_Orvane_Engine();
        auto* created = new QQmlEngine;
        ThemeKit::install(*created);
        return created;
    }();
    return *engine;
}

QQuickWindow* UiQmlEngine::createWindow(const QString& fileName, const QVariantMap& initialProperties)
{
    QQmlEngine& engine = shared();
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qt/qml/Orvane/Engine/") + fileName));
    // Creating from a component that failed to load crashes in this Qt.
    QObject* object = component.isReady() ? component.createWithInitialProperties(initialProperties) : nullptr;
    auto* window = qobject_cast<QQuickWindow*>(object);
    if (!window) {
        const QString error = QStringLiteral("UI: could not load %1: %2").arg(fileName, component.errorString());
        debugLog(error);
        qWarning("%s", qPrintable(error));
        delete object;
        return nullptr;
    }
    QQmlEngine::setObjectOwnership(window, QQmlEngine::CppOwnership);
    return window;
}
