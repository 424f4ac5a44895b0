#pragma once
// Qt's own messages (warnings, QML errors, libraries that failed to load) into
// a program's log as well as standard error, where Qt alone would put them.
// Only what Qt and its modules emit passes here: the program's own lines
// (dictated text never among them) go to its log directly.

#include <QString>
#include <QtGlobal>

namespace QtMessageRoute {

// Gets one line per message; called on the thread that emitted it.
using Sink = void (*)(const QString& line);

// Routes every later message to `sink` as well (nullptr: to standard error only).
void install(Sink sink);

// "Qt warning: <text>", with the category when it is not the default one:
// "Qt warning [qt.qpa.xcb]: <text>".
QString describe(QtMsgType type, const QMessageLogContext& context, const QString& message);

} // namespace QtMessageRoute
