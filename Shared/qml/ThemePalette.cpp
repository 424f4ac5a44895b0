/*
 * Forwards each palette colour to the shared theme, passing the appearance fixed at construction,
 * so one palette answers for one appearance only.
 */
#include "Shared/qml/ThemePalette.h"

#include "Shared/Theme.h"

// m_dark is set only here, which is why the header can mark every colour but accent CONSTANT.
ThemePalette::ThemePalette(bool dark, QObject* parent) : QObject(parent), m_dark(dark) {}

// The accent takes no appearance, so dark and light palettes return the same value; it is the one
// property with a change signal.
QColor ThemePalette::accent() const { return OrvaneTheme::accent(); }
QColor ThemePalette::textPrimary() const { return OrvaneTheme::textPrimary(m_dark); }
QColor ThemePalette::textSecondary() const { return OrvaneTheme::textSecondary(m_dark); }
QColor ThemePalette::textTertiary() const { return OrvaneTheme::textTertiary(m_dark); }
QColor ThemePalette::border() const { return OrvaneTheme::border(m_dark); }
QColor ThemePalette::borderSubtle() const { return OrvaneTheme::borderSubtle(m_dark); }
QColor ThemePalette::success() const { return OrvaneTheme::success(m_dark); }
QColor ThemePalette::warning() const { return OrvaneTheme::warning(m_dark); }
QColor ThemePalette::error() const { return OrvaneTheme::error(m_dark); }
QColor ThemePalette::bgCard() const { return OrvaneTheme::bgCard(m_dark); }
QColor ThemePalette::bgInput() const { return OrvaneTheme::bgInput(m_dark); }
QColor ThemePalette::windowBackground() const { return OrvaneTheme::windowBackground(m_dark); }
QColor ThemePalette::quaternaryFill() const { return OrvaneTheme::quaternaryFill(m_dark); }
