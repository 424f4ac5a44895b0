#pragma once
// A QML engine with the theme kit for tests that render views: the software
// renderer (as the engine uses), windows loaded from inline QML, grabs of what
// they drew, and pictures saved under <build>/ui-shots/ for reviewers.

#include <QByteArray>
#include <QImage>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QString>
#include <memory>

class QmlScene {
public:
    QmlScene();
    ~QmlScene();

    QQmlEngine& engine() { return *m_engine; }
    // The window a QML document's root makes; owned by the scene. Null, with
    // the errors on stderr, when it does not load.
    QQuickWindow* load(const QByteArray& qml);
    // Shows the window, waits until it has been drawn, and grabs it.
    static QImage grab(QQuickWindow* window);
    // What the display shows of a shown window, native child windows (the
    // pill's meter strip) included, at the window's size in device pixels.
    static QImage grabFromDisplay(QWindow* window);
    // <build>/ui-shots/<name>.png; returns the path.
    static QString saveShot(const QImage& image, const QString& name);
    static QString shotsFolder();

private:
    std::unique_ptr<QQmlEngine> m_engine;
    std::vector<std::unique_ptr<QObject>> m_roots;
};
