// The start-up floor the engine is measured against: an empty program with a
// QGuiApplication and a QQmlEngine, linked to the Qt modules the engine links.
// Prints "ready" once both exist and the event loop runs, then idles until killed.

#include <QGuiApplication>
#include <QQmlEngine>
#include <QTimer>
#include <cstdio>

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    QQmlEngine engine;
    QTimer::singleShot(0, [] {
        std::puts("ready");
        std::fflush(stdout);
    });
    return app.exec();
}
