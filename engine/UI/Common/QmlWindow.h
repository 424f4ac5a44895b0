#pragma once
// Makes a window from a QML document whose root is a window (the theme kit's
// themed window), handing it its view model.

#include <QQuickWindow>
#include <QUrl>
#include <memory>

class QQmlEngine;

// Null, with the reasons in the debug log, when the document does not load
// or its root is not a window.
std::unique_ptr<QQuickWindow> createQmlWindow(QQmlEngine& engine, const QUrl& document, QObject* viewModel);

// Lays out every item of the window now (layouts and positioners otherwise
// wait for the next frame), so its size can be read before it is shown.
void layOutNow(QQuickWindow& window);
