#include "UI/UiQmlEngine.h"

#include "Shared/qml/ThemeKit.h"
#include "UI/QmlWindow.h"

#include <QCoreApplication>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickWindow>

// Generated with the module's type registrations.
void qml_register_types_Orvane_Floating();

namespace {
// Every engine window draws in software (no GPU context under Xvfb).
void drawInSoftware()
{
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    // A frame the pill asks for is drawn on the next pass of the event loop
    // instead of after Qt's default 5 ms idle wait: one wake-up less for each
    // frame of the level meter. Read at a window's first update request.
    if (!qEnvironmentVariableIsSet("QT_QPA_UPDATE_IDLE_TIME"))
        qputenv("QT_QPA_UPDATE_IDLE_TIME", "0");
}
} // namespace

void UiQmlEngine::configureDrawing()
{
    drawInSoftware();
    // The windows are small: a frame goes to the display in the request
    // itself. With shared memory the next frame of the level meter would wait
    // for the display to finish reading the last one, a round trip and a
    // wake-up for each of its 20 frames a second.
    if (!qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM"))
        qputenv("QT_XCB_NO_MITSHM", "1");
}

QQmlEngine& UiQmlEngine::shared()
{
    static const bool registered = [] {
        drawInSoftware();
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
