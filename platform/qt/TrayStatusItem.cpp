#include "platform/StatusItem.h"

#include <QAction>
#include <QMenu>
#include <QSystemTrayIcon>

namespace {
// Qt picks the transport: StatusNotifierItem when a watcher with a registered
// host owns its bus name, else the XEmbed tray of the X screen.
class TrayStatusItem : public StatusItem {
public:
    explicit TrayStatusItem(const QString& menuEntry)
    {
        // Hosts that only ever show the menu never send an activation: the
        // menu's one entry stands in for the click.
        QAction* open = m_menu.addAction(menuEntry);
        QObject::connect(open, &QAction::triggered, &m_tray, [this] { activate(); });
        m_tray.setContextMenu(&m_menu);
        QObject::connect(&m_tray, &QSystemTrayIcon::activated, &m_tray, [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger)
                activate();
        });
    }

    void setIcon(const QIcon& icon) override { m_tray.setIcon(icon); }
    void setToolTip(const QString& text) override { m_tray.setToolTip(text); }
    QString toolTip() const override { return m_tray.toolTip(); }
    std::optional<QRect> geometry() const override
    {
        const QRect rect = m_tray.geometry();
        if (!rect.isValid() || rect.isEmpty())
            return std::nullopt;
        return rect;
    }
    void setOnActivated(std::function<void()> action) override { m_onActivated = std::move(action); }
    void show() override { m_tray.show(); }

private:
    void activate()
    {
        if (m_onActivated)
            m_onActivated();
    }

    QMenu m_menu;
    QSystemTrayIcon m_tray;
    std::function<void()> m_onActivated;
};
} // namespace

bool StatusItem::isTrayAvailable() { return QSystemTrayIcon::isSystemTrayAvailable(); }

std::unique_ptr<StatusItem> StatusItem::create(const QString& menuEntry)
{
    return std::make_unique<TrayStatusItem>(menuEntry);
}
