#pragma once
// A status area for tests: a StatusNotifierWatcher with a registered host on
// the session bus (the name programs look for before they show a status
// item), and the host's side of the items: reading their tooltip and icon,
// activating them, reading and clicking their menu. The watcher answers on a
// thread of its own, so an item's blocking calls to it never wait for the
// test's main thread. Tests that use it hold the "status_notifier" lock.

#include <QDBusConnection>
#include <QImage>
#include <QString>
#include <QStringList>
#include <QThread>
#include <memory>
#include <optional>

class StatusNotifierWatcherObject;

class StatusNotifierHost {
public:
    // On the session bus, or on the bus at `busAddress` (a test's private bus).
    explicit StatusNotifierHost(const QString& busAddress = QString());
    ~StatusNotifierHost();
    StatusNotifierHost(const StatusNotifierHost&) = delete;
    StatusNotifierHost& operator=(const StatusNotifierHost&) = delete;

    // The watcher's name was taken.
    bool isRunning() const { return m_running; }
    // Service names of the registered items, in order.
    QStringList items() const;
    // The process behind an item's service name (0 when the bus does not know it).
    qint64 pidOf(const QString& item) const;
    // The item registered by process `pid`, once it is there (empty when it never came).
    QString waitForItemOf(qint64 pid, int timeoutMs = 10000) const;

    struct ItemLook {
        QString toolTipTitle;
        QString iconName;
        int pixmapCount = 0;
        int largestPixmapWidth = 0;
        QImage largestPixmap; // as the host draws it (ARGB)
    };
    // Waits (running the event loop) for the item's answer.
    std::optional<ItemLook> look(const QString& item);
    // The labels of the item's menu entries with their ids.
    std::optional<QList<QPair<int, QString>>> menuEntries(const QString& item);
    // What a host does on a click: Activate(x, y). Does not wait for the item.
    void activate(const QString& item, int x = 0, int y = 0);
    // What a host does when the user picks a menu entry.
    void clickMenuEntry(const QString& item, int id);
    // One of the item's properties (Title, Id, ...); none when it does not answer.
    std::optional<QVariant> property(const QString& item, const QString& name);

private:

    QThread m_thread;
    StatusNotifierWatcherObject* m_watcher = nullptr;
    QDBusConnection m_connection;
    bool m_running = false;
};
