#pragma once
// A window test's look-ups by object name among the items drawn now (a
// hidden one counts as absent), for fixtures that name their window once.

#include "support/QuickItems.h"

#include <QCoreApplication>
#include <QQuickWindow>

#include <gtest/gtest.h>

class DrawnItems {
protected:
    virtual ~DrawnItems() = default;
    virtual QQuickWindow* drawnWindow() const = 0;

    QQuickItem* item(const QString& name) const { return findVisibleItem(drawnWindow()->contentItem(), name); }
    // "<hidden>" when nothing of that name is drawn.
    QString text(const QString& name) const
    {
        QQuickItem* it = item(name);
        return it ? textOf(it) : QStringLiteral("<hidden>");
    }
    void click(const QString& name) const
    {
        ASSERT_TRUE(::click(item(name))) << name.toStdString();
        QCoreApplication::processEvents();
    }
};
