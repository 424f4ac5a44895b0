#include "UI/UiQmlEngine.h"

#include "Shared/qml/ThemeKit.h"
#include "UI/QmlWindow.h"

#include <QCoreApplication>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickWindow>

// Generated with the module's type registrations.
void qml_register_types_Orvane_Floating();

QQmlEngine& UiQmlEngine::shared()
{
    static const bool registered = [] {
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        // A frame the pill asks for is drawn on the next pass of the event loop
        // instead of after Qt's default 5 ms idle wait: one wake-up less for each
        // frame of the level meter. Read at a window's first update request.
        if (!qEnvironmentVariableIsSet("QT_QPA_UPDATE_IDLE_TIME"))
            qputenv("QT_QPA_UPDATE_IDLE_TIME", "0");
        qml_register_types_Orvane_Floating();
        return true;
    }();
    Q_UNUSED(registered);
    // Goes with the application object (its windows are gone by then), so what
    // the engine holds is freed at exit, not left behind.
    static QPointer<QQmlEngine> engine;
    if (!engine) {
        engine = new QQmlEngine(QCoreApplication::instance());
        ThemeKit::install(*engine);
    }
    return *engine;
}

std::unique_ptr<QQuickWindow> UiQmlEngine::createWindow(const QString& fileName, QObject* viewModel)
{
    return createQmlWindow(shared(), QUrl(QStringLiteral("qrc:/qt/qml/Orvane/Floating/") + fileName), viewModel);
}
