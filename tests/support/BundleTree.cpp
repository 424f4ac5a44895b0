#include "support/BundleTree.h"

#include "support/ExitCleanup.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace BundleTree {

QString writeInfoPlist(const QString& bundle, const QString& identifier, const QString& name, const QString& executable)
{
    QDir().mkpath(bundle + QStringLiteral("/Contents"));
    QFile plist(bundle + QStringLiteral("/Contents/Info.plist"));
    plist.open(QIODevice::WriteOnly | QIODevice::Truncate);
    plist.write(QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
                               "  <key>CFBundleIdentifier</key><string>%1</string>\n"
                               "  <key>CFBundleName</key><string>%2</string>\n"
                               "  <key>CFBundleExecutable</key><string>%3</string>\n"
                               "</dict>\n</plist>\n")
                    .arg(identifier.toHtmlEscaped(), name.toHtmlEscaped(), executable.toHtmlEscaped())
                    .toUtf8());
    return plist.fileName();
}

QString engineExecutable(const QString& launcherBundle)
{
    return launcherBundle + QStringLiteral("/Contents/Library/LoginItems/OrvaneEngine.app/Contents/MacOS/OrvaneEngine");
}

QString engineProgram(const QString& launcherBundle)
{
    return launcherBundle + QStringLiteral("/Contents/Library/LoginItems/OrvaneEngine.app/Contents/MacOS/orvane-engine");
}

QString launcherExecutable(const QString& launcherBundle)
{
    return launcherBundle + QStringLiteral("/Contents/MacOS/Orvane");
}

QString make(const QString& parent, const Options& options)
{
    const QString bundle = parent + QStringLiteral("/Orvane.app");
    writeInfoPlist(bundle, QStringLiteral("com.kestrelworks.orvane"), options.launcherName, QStringLiteral("Orvane"));
    QDir().mkpath(bundle + QStringLiteral("/Contents/MacOS"));
    QFile launcher(launcherExecutable(bundle));
    launcher.open(QIODevice::WriteOnly);
    launcher.write("#!/bin/sh\n");
    launcher.close();
    launcher.setPermissions(launcher.permissions() | QFileDevice::ExeOwner);

    const QString engine = bundle + QStringLiteral("/Contents/Library/LoginItems/OrvaneEngine.app");
    writeInfoPlist(engine, options.engineIdentifier, QStringLiteral("OrvaneEngine"), QStringLiteral("OrvaneEngine"));
    if (options.engineExecutable) {
        QDir().mkpath(engine + QStringLiteral("/Contents/MacOS"));
        QFile exe(engineExecutable(bundle));
        exe.open(QIODevice::WriteOnly);
        exe.write(options.engineScript.isEmpty() ? QByteArray("#!/bin/sh\n")
                                                 : QByteArray("#!/bin/sh\n") + options.engineScript.toUtf8());
        exe.close();
        exe.setPermissions(exe.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeUser);
        // The engine's program the executable hands over to.
        QFile program(engineProgram(bundle));
        program.open(QIODevice::WriteOnly);
        program.write("#!/bin/sh\n");
        program.close();
        program.setPermissions(program.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeUser);
    }
    return bundle;
}

namespace {
QString installedOnce()
{
    static QTemporaryDir prefix;
    static bool done = false;
    if (!done) {
        done = true;
        ExitCleanup::add([] { prefix.remove(); });
        QProcess cmake;
        cmake.start(QStringLiteral("cmake"), {QStringLiteral("--install"), qEnvironmentVariable("ORVANE_BINARY_DIR"),
                                              QStringLiteral("--prefix"), prefix.path()});
        cmake.waitForFinished(120000);
        if (cmake.exitCode() != 0)
            qWarning("cmake --install failed: %s", cmake.readAllStandardError().constData());
    }
    return prefix.path() + QStringLiteral("/Orvane.app");
}
} // namespace

QString installReal(const QString& parent)
{
    const QString source = installedOnce();
    QDir().mkpath(parent);
    QProcess copy;
    // cp -a keeps modes and times, as an installer's copy would.
    copy.start(QStringLiteral("cp"), {QStringLiteral("-a"), source, parent + QLatin1Char('/')});
    copy.waitForFinished(60000);
    return parent + QStringLiteral("/Orvane.app");
}

} // namespace BundleTree
