#pragma once
// The palette of one appearance (dark or light) for QML. A themed window picks
// one by its appearance and every styled control inside reads it, so a window
// that forces dark draws dark whatever the application's appearance.

#include <QColor>
#include <QObject>
#include <QtQml/qqmlregistration.h>

class ThemePalette : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The theme's palettes come from the OrvaneTheme singleton")
    Q_PROPERTY(bool dark READ dark CONSTANT)
    Q_PROPERTY(QColor accent READ accent NOTIFY accentChanged)
    Q_PROPERTY(QColor textPrimary READ textPrimary CONSTANT)
    Q_PROPERTY(QColor textSecondary READ textSecondary CONSTANT)
    Q_PROPERTY(QColor textTertiary READ textTertiary CONSTANT)
    Q_PROPERTY(QColor border READ border CONSTANT)
    Q_PROPERTY(QColor borderSubtle READ borderSubtle CONSTANT)
    Q_PROPERTY(QColor success READ success CONSTANT)
    Q_PROPERTY(QColor warning READ warning CONSTANT)
    Q_PROPERTY(QColor error READ error CONSTANT)
    Q_PROPERTY(QColor bgCard READ bgCard CONSTANT)
    Q_PROPERTY(QColor bgInput READ bgInput CONSTANT)
    Q_PROPERTY(QColor windowBackground READ windowBackground CONSTANT)
    Q_PROPERTY(QColor quaternaryFill READ quaternaryFill CONSTANT)

public:
    ThemePalette(bool dark, QObject* parent);

    bool dark() const { return m_dark; }
    QColor accent() const;
    QColor textPrimary() const;
    QColor textSecondary() const;
    QColor textTertiary() const;
    QColor border() const;
    QColor borderSubtle() const;
    QColor success() const;
    QColor warning() const;
    QColor error() const;
    QColor bgCard() const;
    QColor bgInput() const;
    QColor windowBackground() const;
    QColor quaternaryFill() const;

signals:
    void accentChanged();

private:
    bool m_dark;
};
