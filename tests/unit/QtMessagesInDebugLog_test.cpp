// Qt's own messages reach the debug log: a warning, a QML binding error, and
// those from before the log started (once it does). One process on purpose:
// the log starts in the middle of the test.

#include "Helpers/Base/DebugLog.h"

#include <QFile>
#include <QQmlComponent>
#include <QQmlEngine>

#include <gtest/gtest.h>

#include <memory>

namespace {

QString logText()
{
    QFile file(DebugLog::shared().logPath());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

TEST(QtMessagesInDebugLog, WarningsAndQmlErrorsReachTheLogAlsoFromBeforeItStarted)
{
    DebugLog::routeQtMessages();
    qWarning("Could not load liborvane-example.so.0: no such file");

    // The log starts here: the earlier warning is in it, after its first lines.
    const QString started = logText();
    EXPECT_TRUE(started.contains(QStringLiteral("[Qt:0] Qt warning: Could not load liborvane-example.so.0: no such file")))
        << started.toStdString();
    EXPECT_LT(started.indexOf(QStringLiteral("Debug Log Started")), started.indexOf(QStringLiteral("liborvane-example")));

    qCritical("the session bus went away");
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData("import QtQml 2.0\nQtObject { property int length: notDefinedAnywhere.length }",
                      QUrl(QStringLiteral("qrc:/orvane/Broken.qml")));
    const std::unique_ptr<QObject> object(component.create());
    ASSERT_TRUE(object);
    const QString text = logText();
    EXPECT_TRUE(text.contains(QStringLiteral("Qt critical: the session bus went away"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("qrc:/orvane/Broken.qml:2: ReferenceError: notDefinedAnywhere is not defined")))
        << text.toStdString();
}

} // namespace
