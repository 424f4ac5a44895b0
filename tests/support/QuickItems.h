#pragma once
// Finding and pressing the items of a QML window the way a user would: by
// objectName through the whole item tree (list and repeater rows included),
// clicks with Qt's test events at the item's centre.

#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

// `visibleOnly`: skip the parts of the tree that are hidden.
inline QQuickItem* findItem(QQuickItem* root, const QString& name, bool visibleOnly = false)
{
    if (!root || (visibleOnly && !root->isVisible()))
        return nullptr;
    if (root->objectName() == name)
        return root;
    const QList<QQuickItem*> children = root->childItems();
    for (QQuickItem* child : children) {
        if (QQuickItem* found = findItem(child, name, visibleOnly))
            return found;
    }
    return nullptr;
}

inline QQuickItem* findItem(QQuickWindow* window, const QString& name)
{
    return window ? findItem(window->contentItem(), name) : nullptr;
}

// The first item of that name in a visible part of the tree: pages that are
// not on screen may hold items of the same name.
inline QQuickItem* findVisibleItem(QQuickItem* root, const QString& name) { return findItem(root, name, true); }

// Visible means drawn: the item and every item above it are visible.
inline bool shown(QQuickItem* item) { return item && item->isVisible() && item->opacity() > 0; }

inline QString textOf(QQuickItem* item) { return item ? item->property("text").toString() : QString(); }

// Where the item's centre lies in its window.
inline QPoint centreOf(QQuickItem* item)
{
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

// False when the item cannot be clicked (missing or hidden).
inline bool click(QQuickItem* item)
{
    if (!shown(item) || !item->window())
        return false;
    QTest::mouseClick(item->window(), Qt::LeftButton, Qt::NoModifier, centreOf(item));
    return true;
}
