#pragma once
// The one QML engine behind every engine window (pill, indicator, popover,
// History, About), with the theme kit and the floating windows' module
// Orvane.Floating. Windows draw with the software renderer: a few small windows
// do not warrant a GPU context and its memory.

#include <QString>
#include <memory>

class QObject;
class QQmlEngine;
class QQuickWindow;

class UiQmlEngine {
public:
    // How the windows draw (in software); before the first window is made.
    static void configureDrawing();
    static QQmlEngine& shared();
    // A window of Orvane.Floating by file name ("PillWindow.qml") over its view
    // model; null (and a log line with the errors) when it does not load.
    static std::unique_ptr<QQuickWindow> createWindow(const QString& fileName, QObject* viewModel);
};
