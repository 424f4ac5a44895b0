#pragma once
// Autostart entries as a test decides them: what was registered, or a refusal.
#include "platform/LoginItems.h"

#include <QStringList>
#include <optional>

class RecordingLoginItems : public LoginItems {
public:
    QStringList registered; // "identifier|name|executable"
    QString refusal;
    std::optional<QString> registerItem(const QString& identifier, const QString& name, const QString& executable) override
    {
        if (!refusal.isEmpty())
            return refusal;
        registered << identifier + QLatin1Char('|') + name + QLatin1Char('|') + executable;
        return std::nullopt;
    }
};
