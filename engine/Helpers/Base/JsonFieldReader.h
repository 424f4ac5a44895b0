#pragma once
// Reads the fields of one stored JSON object with strict types. The first
// problem is kept as the reason; later reads are no-ops returning defaults.
// Optional fields may be missing or null; required ones may be neither.

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <optional>

class JsonFieldReader {
public:
    JsonFieldReader(const QJsonObject& object, QString* error) : m_object(object), m_error(error) {}

    bool ok() const { return m_ok; }
    void fail(const QString& reason);

    QString text(const char* key);
    std::optional<QString> optionalText(const char* key);
    bool boolean(const char* key);
    double number(const char* key);
    std::optional<double> optionalNumber(const char* key);
    // Whole numbers only (1.5 is refused), within the exact range of a double.
    qint64 integer(const char* key);
    std::optional<qint64> optionalInteger(const char* key);
    // A date in the stored ISO 8601 form (see IsoDate).
    QDateTime date(const char* key);

private:
    QJsonValue value(const char* key, bool required);
    bool present(const QJsonValue& v) const { return m_ok && !v.isUndefined() && !v.isNull(); }
    void wrongType(const char* key, const char* what);
    qint64 wholeNumber(const char* key, const QJsonValue& v);

    const QJsonObject& m_object;
    QString* m_error;
    bool m_ok = true;
};
