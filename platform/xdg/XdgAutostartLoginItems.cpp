/*
 * Registers a program to start at login by writing a .desktop entry into the autostart folder
 * under XdgPaths::configHome(). The entry goes through QSaveFile, so an earlier file for the same
 * identifier is replaced only by commit(), after the whole text is written. registerItem() returns
 * an error text, or none on success.
 */
#include "platform/xdg/XdgAutostartLoginItems.h"

#include "Shared/SafeFile.h"
#include "platform/DesktopEntry.h"
#include "platform/SharedInstance.h"
#include "platform/XdgPaths.h"

#include <QDir>
#include <QSaveFile>

QString XdgAutostartLoginItems::entryPath(const QString& identifier)
{
    return XdgPaths::configHome() + QStringLiteral("/autostart/") + identifier + QStringLiteral(".desktop");
}

std::optional<QString> XdgAutostartLoginItems::registerItem(const QString& identifier, const QString& name,
                                                             const QString& executable)
{
    const QString path = entryPath(identifier);
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(QDir(XdgPaths::configHome()).filePath(QStringLiteral("autostart"))))
        return QStringLiteral("cannot create the autostart folder");
    const QString entry = QStringLiteral("[Desktop Entry]\n"
                                         "Type=Application\n"
                                         "Name=%1\n"
                                         "Exec=%2\n"
                                         "Terminal=false\n"
                                         "NoDisplay=true\n"
                                         "X-GNOME-Autostart-enabled=true\n")
                              .arg(DesktopEntry::escapeValue(name), DesktopEntry::execValue({executable}));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    QString error;
    if (!SafeFile::writeWhole(file, entry.toUtf8(), &error))
        return error;
    // Without commit(), the partly written file is discarded and any old entry stays.
    if (!file.commit())
        return file.errorString();
    return std::nullopt;
}

namespace {
SharedInstance<LoginItems> installed;
}

LoginItems& LoginItems::shared()
{
    static XdgAutostartLoginItems autostart;
    return installed.get(autostart);
}

void LoginItems::setShared(LoginItems* items) { installed.set(items); }
