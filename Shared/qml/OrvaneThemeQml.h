#pragma once
// The theme as QML sees it: the singleton `OrvaneTheme` of the Orvane.Theme
// module. It answers from OrvaneTheme (the provider, the system's dark
// preference) and tells bindings when an answer changed. Providers do not
// signal, so whoever changes the stored appearance or accent calls refresh();
// a themed window calls it each time it is shown. One instance per process.

#include "Shared/qml/ThemePalette.h"

#include <QColor>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

class QJSEngine;
class QQmlEngine;

class OrvaneThemeQml : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(OrvaneTheme)
    QML_SINGLETON
    Q_PROPERTY(QColor accent READ accent NOTIFY changed)
    Q_PROPERTY(QString appearance READ appearance NOTIFY changed)
    Q_PROPERTY(bool isDark READ isDark NOTIFY changed)
    Q_PROPERTY(ThemePalette* dark READ darkPalette CONSTANT)
    Q_PROPERTY(ThemePalette* light READ lightPalette CONSTANT)
    Q_PROPERTY(ThemePalette* current READ current NOTIFY changed)
    Q_PROPERTY(QString fontFamily READ fontFamily CONSTANT)

public:
    static OrvaneThemeQml* instance();
    static OrvaneThemeQml* create(QQmlEngine* engine, QJSEngine* scriptEngine);

    QColor accent() const;
    QString appearance() const;
    bool isDark() const;
    ThemePalette* darkPalette() const { return m_dark; }
    ThemePalette* lightPalette() const { return m_light; }
    ThemePalette* current() const { return isDark() ? m_dark : m_light; }
    // The kit's "system font": a Debian font with wide coverage (arrows, dashes, symbols).
    static QString fontFamily();

    // The colour of an accent by its stored name; copper for an unknown one.
    Q_INVOKABLE QColor accentColor(const QString& raw) const;
    // Asks the provider again and notifies bindings of what changed.
    Q_INVOKABLE void refresh();

signals:
    void changed();

private:
    OrvaneThemeQml();

    ThemePalette* m_dark;
    ThemePalette* m_light;
    QColor m_seenAccent;
    QString m_seenAppearance;
    bool m_seenDark = true;
};
