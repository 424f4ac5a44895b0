#include "Shared/qml/OrvaneThemeQml.h"

#include "Shared/Theme.h"

#include <QJSEngine>
#include <QQmlEngine>

OrvaneThemeQml::OrvaneThemeQml()
    : m_dark(new ThemePalette(true, this))
    , m_light(new ThemePalette(false, this))
    , m_seenAccent(OrvaneTheme::accent())
    , m_seenAppearance(appearance())
    , m_seenDark(OrvaneTheme::isDark())
{
}

OrvaneThemeQml* OrvaneThemeQml::instance()
{
    // Lives for the whole process: every QML engine shares it.
    static OrvaneThemeQml* theme = new OrvaneThemeQml;
    return theme;
}

OrvaneThemeQml* OrvaneThemeQml::create(QQmlEngine*, QJSEngine*)
{
    OrvaneThemeQml* theme = instance();
    QJSEngine::setObjectOwnership(theme, QJSEngine::CppOwnership);
    return theme;
}

QColor OrvaneThemeQml::accent() const { return OrvaneTheme::accent(); }
QString OrvaneThemeQml::appearance() const { return rawValue(OrvaneTheme::provider().resolvedAppearance()); }
bool OrvaneThemeQml::isDark() const { return OrvaneTheme::isDark(); }
QString OrvaneThemeQml::fontFamily() { return QStringLiteral("DejaVu Sans"); }

QColor OrvaneThemeQml::accentColor(const QString& raw) const
{
    return color(accentColorChoiceFromRaw(raw).value_or(AccentColorChoice::copper));
}

void OrvaneThemeQml::refresh()
{
    const QColor accentNow = OrvaneTheme::accent();
    const QString appearanceNow = appearance();
    const bool darkNow = OrvaneTheme::isDark();
    const bool accentMoved = accentNow != m_seenAccent;
    if (!accentMoved && appearanceNow == m_seenAppearance && darkNow == m_seenDark)
        return;
    m_seenAccent = accentNow;
    m_seenAppearance = appearanceNow;
    m_seenDark = darkNow;
    if (accentMoved) {
        emit m_dark->accentChanged();
        emit m_light->accentChanged();
    }
    emit changed();
}
