#pragma once
// The engine's icon in the desktop's status area: its picture, its tooltip and
// the user's activation. Main thread only.

#include <QIcon>
#include <QRect>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class StatusItem {
public:
    virtual ~StatusItem() = default;

    virtual void setIcon(const QIcon& icon) = 0;
    virtual void setToolTip(const QString& text) = 0;
    virtual QString toolTip() const = 0;
    // The icon's place on screen, when the tray tells (StatusNotifierItem hosts never do).
    virtual std::optional<QRect> geometry() const = 0;
    // A click on the item, or its one menu entry where the host only shows menus.
    virtual void setOnActivated(std::function<void()> action) = 0;
    virtual void show() = 0;

    // Whether the desktop shows status items right now.
    static bool isTrayAvailable();
    // A StatusNotifierItem where a host is registered on the session bus, else
    // the XEmbed tray; `menuEntry` names the context-menu entry that activates it.
    static std::unique_ptr<StatusItem> create(const QString& menuEntry);
};
