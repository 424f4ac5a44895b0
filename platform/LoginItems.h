#pragma once
// Programs the desktop starts when the user logs in.

#include <QString>
#include <optional>

class LoginItems {
public:
    virtual ~LoginItems() = default;
    // Registers (or re-registers) `executable` under `identifier`.
    // nullopt on success, else the reason.
    virtual std::optional<QString> registerItem(const QString& identifier, const QString& name,
                                                const QString& executable) = 0;

    // XDG autostart: $XDG_CONFIG_HOME/autostart/<identifier>.desktop.
    static LoginItems& shared();
    static void setShared(LoginItems* items); // not owned; nullptr restores the default
};
