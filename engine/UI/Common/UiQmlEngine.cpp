#include "UI/Common/UiQmlEngine.h"

#include "Shared/qml/ThemeKit.h"
#include "UI/Common/QmlWindow.h"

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
}
} // namespace

void UiQmlEngine::configureDrawing()
{
    // The level meter no longer draws through the windows' frames (it has its
    // own strip), so no drawing setting is put in the environment, where every
    // program the engine starts (the launcher, a browser) would inherit it.
    drawInSoftware();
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
