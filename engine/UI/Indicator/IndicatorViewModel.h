/*
 * Holds one kind and one message. The single stateChanged signal announces both, so a view rereads
 * them together.
 */
#pragma once
// The floating message's state: which of the three cards shows, with what text.

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

class IndicatorViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the indicator window")
    Q_PROPERTY(Kind kind READ kind NOTIFY stateChanged)
    Q_PROPERTY(QString message READ message NOTIFY stateChanged)

public:
    enum class Kind { Error, RetryableError, Info };
    Q_ENUM(Kind)

    using QObject::QObject;

    Kind kind() const { return m_kind; }
    QString message() const { return m_message; }
    void setState(Kind kind, const QString& message);

signals:
    void stateChanged();

private:
    // Starts as an Error card with an empty message until setState is called.
    Kind m_kind = Kind::Error;
    QString m_message;
};
