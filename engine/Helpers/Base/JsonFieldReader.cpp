#include "Helpers/Base/JsonFieldReader.h"

#include "Helpers/Base/IsoDate.h"

#include <QJsonValue>
#include <cmath>

namespace {
// The largest whole number a JSON number (a double) holds exactly.
constexpr double kMaxExactInteger = 9007199254740992.0;
}

void JsonFieldReader::fail(const QString& reason)
{
    if (m_ok && m_error)
        *m_error = reason;
    m_ok = false;
}

void JsonFieldReader::wrongType(const char* key, const char* what)
{
    fail(QStringLiteral("key \"%1\" %2").arg(QLatin1String(key), QLatin1String(what)));
}

QJsonValue JsonFieldReader::value(const char* key, bool required)
{
    const QJsonValue v = m_object.value(QLatin1String(key));
    if (m_ok && required && (v.isUndefined() || v.isNull()))
        wrongType(key, "is missing");
    return v;
}

QString JsonFieldReader::text(const char* key)
{
    const QJsonValue v = value(key, true);
    if (m_ok && !v.isString())
        wrongType(key, "is not text");
    return m_ok ? v.toString() : QString();
}

std::optional<QString> JsonFieldReader::optionalText(const char* key)
{
    const QJsonValue v = value(key, false);
    if (!present(v))
        return std::nullopt;
    if (!v.isString()) {
        wrongType(key, "is not text");
        return std::nullopt;
    }
    return v.toString();
}

bool JsonFieldReader::boolean(const char* key)
{
    const QJsonValue v = value(key, true);
    if (m_ok && !v.isBool())
        wrongType(key, "is not a Boolean");
    return m_ok && v.toBool();
}

double JsonFieldReader::number(const char* key)
{
    const QJsonValue v = value(key, true);
    if (m_ok && !v.isDouble())
        wrongType(key, "is not a number");
    return m_ok ? v.toDouble() : 0;
}

std::optional<double> JsonFieldReader::optionalNumber(const char* key)
{
    const QJsonValue v = value(key, false);
    if (!present(v))
        return std::nullopt;
    if (!v.isDouble()) {
        wrongType(key, "is not a number");
        return std::nullopt;
    }
    return v.toDouble();
}

qint64 JsonFieldReader::wholeNumber(const char* key, const QJsonValue& v)
{
    if (!m_ok)
        return 0;
    const double d = v.toDouble();
    if (!v.isDouble() || std::trunc(d) != d || std::fabs(d) > kMaxExactInteger) {
        wrongType(key, "is not a whole number");
        return 0;
    }
    return static_cast<qint64>(d);
}

qint64 JsonFieldReader::integer(const char* key)
{
    return wholeNumber(key, value(key, true));
}

std::optional<qint64> JsonFieldReader::optionalInteger(const char* key)
{
    const QJsonValue v = value(key, false);
    if (!present(v))
        return std::nullopt;
    const qint64 n = wholeNumber(key, v);
    return m_ok ? std::optional<qint64>(n) : std::nullopt;
}

QDateTime JsonFieldReader::date(const char* key)
{
    const QString stamp = text(key);
    if (!m_ok)
        return {};
    const auto parsed = IsoDate::parse(stamp);
    if (!parsed)
        fail(QStringLiteral("key \"%1\": \"%2\" is not an ISO 8601 date in UTC to the second")
                 .arg(QLatin1String(key), stamp));
    return parsed.value_or(QDateTime());
}
