// Shared main of the test programs: a private set of XDG folders per process
// (the throw-away session's bus, display and sound server stay shared), and
// a Qt application object so event loops, timers and the bus work.

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);

    QTemporaryDir xdg;
    if (!xdg.isValid())
        return 2;
    for (const char* sub : {"config", "data", "cache"})
        QDir().mkpath(xdg.path() + QLatin1Char('/') + QLatin1String(sub));
    ::setenv("XDG_CONFIG_HOME", QFile::encodeName(xdg.path() + QStringLiteral("/config")).constData(), 1);
    ::setenv("XDG_DATA_HOME", QFile::encodeName(xdg.path() + QStringLiteral("/data")).constData(), 1);
    ::setenv("XDG_CACHE_HOME", QFile::encodeName(xdg.path() + QStringLiteral("/cache")).constData(), 1);

    const bool haveDisplay = std::getenv("DISPLAY") != nullptr || qgetenv("QT_QPA_PLATFORM") == "offscreen";
    std::unique_ptr<QCoreApplication> app;
    if (haveDisplay)
        app = std::make_unique<QApplication>(argc, argv);
    else
        app = std::make_unique<QCoreApplication>(argc, argv);
    return RUN_ALL_TESTS();
}
