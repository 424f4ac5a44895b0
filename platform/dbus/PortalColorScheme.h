#pragma once
// The desktop's light/dark preference, for the "system" appearance: the
// desktop portal's org.freedesktop.appearance color-scheme (1 prefers dark,
// 0 and 2 do not), read without blocking and followed as it changes. Until
// the portal answers, and on desktops without one, dark.

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QVariant>
#include <optional>

class QDBusVariant;

class PortalColorScheme : public QObject {
    Q_OBJECT
public:
    explicit PortalColorScheme(QDBusConnection bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);

    // The portal's answer; none before it came or without a portal.
    std::optional<bool> portalPrefersDark() const { return m_prefersDark; }
    bool prefersDark() const { return m_prefersDark.value_or(true); }

signals:
    void changed();

private slots:
    void onSettingChanged(const QString& nameSpace, const QString& key, const QDBusVariant& value);

private:
    void take(const QVariant& value);

    QDBusConnection m_bus;
    std::optional<bool> m_prefersDark;
};
