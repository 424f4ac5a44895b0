#pragma once
// Writing values of the Desktop Entry format (.desktop files).

#include <QString>
#include <QStringList>

namespace DesktopEntry {
// One argument of an Exec line: quoted when it holds a reserved character,
// with '"', '`', '$' and '\' escaped inside the quotes, and '%' doubled
// (it starts a field code). Not yet escaped as a string value.
QString quoteExecArgument(const QString& argument);
// A complete Exec value: the quoted arguments joined by blanks, then escaped
// as a string value (backslash, newline, tab, carriage return).
QString execValue(const QStringList& arguments);
// The string-value escapes alone.
QString escapeValue(const QString& value);
} // namespace DesktopEntry
