#pragma once
// What may go into an HTTP request header. Text from outside (replies, the
// keychain, settings files) must pass these checks before it becomes a header
// value, or a CR/LF in it would end the header and start one of its own.

#include <QByteArray>
#include <QString>

namespace HttpHeaderValue {
// A field name: one token of visible ASCII without separators.
bool isSafeName(const QByteArray& name);
// A field value: no CR, LF, NUL or other control byte (a tab is allowed).
bool isSafeValue(const QByteArray& value);
// A credential or identifier: 1 to maxLength visible ASCII characters, no blanks.
bool isSingleWord(const QString& text, qsizetype maxLength);
} // namespace HttpHeaderValue
