#include "UI/Common/QmlWindow.h"

#include "Helpers/Base/DebugLog.h"

#include <QDebug>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>

std::unique_ptr<QQuickWindow> createQmlWindow(QQmlEngine& engine, const QUrl& document, QObject* viewModel)
{
    QQmlComponent component(&engine, document);
    QObject* root = component.isError() ? nullptr : component.createWithInitialProperties({{QStringLiteral("viewModel"), QVariant::fromValue(viewModel)}});
    if (!root) {
        // Also on standard error: a broken view is a developer's fault, seen first there.
        for (const QQmlError& error : component.errors()) {
            debugLog(QStringLiteral("Could not load ") + document.toString() + QStringLiteral(": ") + error.toString());
            qWarning().noquote() << error.toString();
        }
        return nullptr;
    }
    auto* window = qobject_cast<QQuickWindow*>(root);
    if (!window) {
        debugLog(document.toString() + QStringLiteral(" does not make a window"));
        delete root;
        return nullptr;
    }
    // Owned by C++, not by the engine's garbage collector.
    QQmlEngine::setObjectOwnership(window, QQmlEngine::CppOwnership);
    return std::unique_ptr<QQuickWindow>(window);
}

namespace {
void polishTree(QQuickItem* item)
{
    // Children first: a layout's size comes from its children's.
    const QList<QQuickItem*> children = item->childItems();
    for (QQuickItem* child : children)
        polishTree(child);
    item->ensurePolished();
}
} // namespace

void layOutNow(QQuickWindow& window)
{
    // Twice: an outer layout's result can change the sizes an inner one is given.
    for (int pass = 0; pass < 2; ++pass)
        polishTree(window.contentItem());
}
