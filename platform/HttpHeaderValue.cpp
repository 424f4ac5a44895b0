/*
 * Decides whether header names, header values and single-word credentials may enter an HTTP
 * request; each check scans every character and rejects on the first one outside its allowed
 * range.
 */
#include "platform/HttpHeaderValue.h"

namespace HttpHeaderValue {

bool isSafeName(const QByteArray& name)
{
    static const QByteArray separators = QByteArrayLiteral("()<>@,;:\\\"/[]?={} \t");
    if (name.isEmpty())
        return false;
    for (const char c : name) {
        const auto u = static_cast<unsigned char>(c);
        // Space, control bytes, DEL, non-ASCII bytes and separators all end the token.
        if (u <= 0x20 || u >= 0x7f || separators.contains(c))
            return false;
    }
    return true;
}

bool isSafeValue(const QByteArray& value)
{
    for (const char c : value) {
        const auto u = static_cast<unsigned char>(c);
        // Tab is the only control byte that passes, so CR and LF never do.
        if ((u < 0x20 && u != '\t') || u == 0x7f)
            return false;
    }
    return true;
}

bool isSingleWord(const QString& text, qsizetype maxLength)
{
    if (text.isEmpty() || text.size() > maxLength)
        return false;
    for (const QChar c : text) {
        if (c.unicode() <= 0x20 || c.unicode() >= 0x7f)
            return false;
    }
    return true;
}

} // namespace HttpHeaderValue
