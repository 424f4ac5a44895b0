#pragma once
// Text that another program chose: a reply body or header, a stream frame, a
// D-Bus error. Before it enters a log line, an error or a message it is cut to
// a bound and its control characters are written as escapes, so a peer can
// neither swell the log, start a line of its own in it, nor reorder what a
// reader sees.

#include <QByteArray>
#include <QString>

namespace PeerText {

// Enough for any proxy's or service's own wording (and a rate-limit reply's JSON).
inline constexpr qsizetype kMaxBytes = 1000;

// `text` with control characters (C0, DEL, C1, U+2028/U+2029, and the
// direction controls U+061C, U+200E/U+200F, U+202A-U+202E, U+2066-U+2069) written as
// "\n", "\r", "\t" or "\xHH"/"\uHHHH", and a lone surrogate as U+FFFD; cut
// after at most `maxBytes` bytes of UTF-8, never inside a character or an
// escape, the cut said as "… (N more bytes)" (N: UTF-8 bytes of `text` left out).
QString clean(const QString& text, qsizetype maxBytes = kMaxBytes);
// The same for bytes read as UTF-8 (an invalid sequence becomes U+FFFD).
QString clean(const QByteArray& utf8, qsizetype maxBytes = kMaxBytes);

// True when clean() would change `text` by escaping alone.
bool hasControls(const QString& text);

} // namespace PeerText
