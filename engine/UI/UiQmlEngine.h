#pragma once
// The one QML engine behind every engine window (pill, indicator, and the
// windows that follow), with the theme kit and this folder's module
// Orvane.Engine. Windows draw with the software renderer: a few small windows
// do not warrant a GPU context and its memory.

#include <QString>
#include <QVariantMap>

class QQmlEngine;
class QQuickWindow;

class UiQmlEngine {
public:
    static QQmlEngine& shared();
    // A window of the module by file name ("PillWindow.qml"); null (and a log
    // line with the errors) when it does not load. The caller owns it.
    static QQuickWindow* createWindow(const QString& fileName, const QVariantMap& initialProperties);
};
