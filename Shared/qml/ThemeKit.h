#pragma once
// Makes the theme kit's QML module (Orvane.Theme) available to a QML engine.
// Both programs call this once for their engine before loading any view.
//
//   import Orvane.Theme
//   OrvaneThemedWindow { OrvanePrimaryButton { text: "Continue" } }
//
// Singleton OrvaneTheme: accent, appearance, isDark, palettes `dark`, `light`,
// `current`, fontFamily, accentColor(name), refresh().
// Controls (each reads the palette of the window it is in, so a window that
// forces dark draws every control in its dark values):
//   OrvanePrimaryButton (fullWidth), OrvaneGhostButton, OrvaneActionButton,
//   OrvaneSecondaryButton (launcher), OrvaneTextField, OrvaneCard (padded
//   container), OrvanePillBadge (badgeColor), OrvaneSectionLabel,
//   OrvaneDivider, OrvaneText (kit font, textPrimary by default), OrvaneIcon
//   (name, color), HandCursor (pointing hand while hovered),
//   OrvaneThemedWindow (forcedAppearance "dark"/"light"/"" to follow the app).
// Focus rings: every control is reached with Tab and draws the accent ring
// (OrvaneFocusRing) only for focus from the keyboard. install also puts the
// text field's own accessible interface in place (TextFieldAccessible).

class QQmlEngine;

namespace ThemeKit {
void install(QQmlEngine& engine);
}
