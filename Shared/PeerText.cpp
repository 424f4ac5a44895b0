#include "Shared/PeerText.h"

#include <algorithm>

namespace PeerText {

namespace {

// The marks, embeddings, overrides and isolates that change the order in which
// the text around them is shown: a peer could make a line read otherwise.
bool isDirectionControl(char32_t c)
{
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

bool isControl(char32_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 || isDirectionControl(c);
}

qsizetype utf8Size(char32_t c)
{
    return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
}

QString escaped(char32_t c)
{
    switch (c) {
    case '\n': return QStringLiteral("\\n");
    case '\r': return QStringLiteral("\\r");
    case '\t': return QStringLiteral("\\t");
    default: break;
    }
    if (c <= 0xFF)
        return QStringLiteral("\\x%1").arg(uint(c), 2, 16, QLatin1Char('0'));
    return QStringLiteral("\\u%1").arg(uint(c), 4, 16, QLatin1Char('0'));
}

// The code point at `i` (a lone surrogate read as U+FFFD) and its length in UTF-16 units.
char32_t codePointAt(const QString& text, qsizetype i, qsizetype* units)
{
    const QChar c = text.at(i);
    *units = 1;
    if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
        *units = 2;
        return QChar::surrogateToUcs4(c, text.at(i + 1));
    }
    if (c.isSurrogate())
        return 0xFFFD;
    return c.unicode();
}

} // namespace

bool hasControls(const QString& text)
{
    for (qsizetype i = 0; i < text.size();) {
        qsizetype units = 1;
        if (isControl(codePointAt(text, i, &units)))
            return true;
        i += units;
    }
    return false;
}

QString clean(const QString& text, qsizetype maxBytes)
{
    QString out;
    out.reserve(std::min<qsizetype>(text.size(), maxBytes) + 16);
    qsizetype written = 0;
    qsizetype i = 0;
    while (i < text.size()) {
        qsizetype units = 1;
        const char32_t c = codePointAt(text, i, &units);
        if (isControl(c)) {
            const QString escape = escaped(c);
            if (written + escape.size() > maxBytes)
                break;
            out += escape;
            written += escape.size();
        } else {
            const qsizetype size = utf8Size(c);
            if (written + size > maxBytes)
                break;
            if (c == 0xFFFD && units == 1 && text.at(i).isSurrogate())
                out += QChar(0xFFFD);
            else
                out += QStringView(text).mid(i, units);
            written += size;
        }
        i += units;
    }
    if (i < text.size()) {
        qsizetype left = 0;
        while (i < text.size()) {
            qsizetype units = 1;
            left += utf8Size(codePointAt(text, i, &units));
            i += units;
        }
        out += QStringLiteral("… (%1 more bytes)").arg(left);
    }
    return out;
}

QString clean(const QByteArray& utf8, qsizetype maxBytes)
{
    return clean(QString::fromUtf8(utf8), maxBytes);
}

} // namespace PeerText
