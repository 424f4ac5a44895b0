#pragma once
// The desktop portal's Settings interface with one setting, the appearance
// colour scheme, served on a bus connection of the test's choosing.

#include <QDBusConnection>
#include <QDBusVariant>
#include <QObject>

class FakeDesktopPortal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    // Serves on `bus` (its own connection, so the client's calls really travel).
    explicit FakeDesktopPortal(QDBusConnection bus, uint colorScheme);
    ~FakeDesktopPortal() override;
    bool isServing() const { return m_serving; }
    // Changes the scheme and announces it as the portal does.
    void setColorScheme(uint colorScheme);

public slots:
    QDBusVariant Read(const QString& nameSpace, const QString& key);

private:
    QDBusConnection m_bus;
    uint m_colorScheme;
    bool m_serving = false;
};
