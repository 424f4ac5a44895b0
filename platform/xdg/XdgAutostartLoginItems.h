/*
 * Declares the login-item backend that writes XDG autostart entries.
 */
#pragma once
#include "platform/LoginItems.h"

class XdgAutostartLoginItems : public LoginItems {
public:
    static QString entryPath(const QString& identifier);
    std::optional<QString> registerItem(const QString& identifier, const QString& name,
                                        const QString& executable) override;
};
