#pragma once
// The theme kit's C++ half, compiled into both programs: appearance and accent
// choices, the provider through which the hosting program supplies them, and
// the palette. Palette colours take the appearance they are drawn in (a window
// may force dark while the application is light), so nothing is cached: a
// changed accent or appearance shows the next time a view reads it.
// The QML half (styled controls, the OrvaneTheme singleton) is Shared/qml.

#include <QColor>
#include <QString>
#include <functional>
#include <optional>

enum class AppAppearanceMode { dark, light, system };
enum class AccentColorChoice { copper, amber, teal, sage, indigo, blue, mauve, rose };

QString rawValue(AppAppearanceMode mode);
QString rawValue(AccentColorChoice accent);
std::optional<AppAppearanceMode> appAppearanceModeFromRaw(const QString& raw);
std::optional<AccentColorChoice> accentColorChoiceFromRaw(const QString& raw);
// The accent's fixed sRGB colour.
QColor color(AccentColorChoice accent);

class OrvaneThemeProvider {
public:
    virtual ~OrvaneThemeProvider() = default;
    virtual AccentColorChoice resolvedAccent() const = 0;
    virtual AppAppearanceMode resolvedAppearance() const = 0;
};

class OrvaneTheme {
public:
    // The provider every themed view reads; a built-in one (copper, dark)
    // answers until the program installs its own. Not owned. Main thread only.
    static const OrvaneThemeProvider& provider();
    static void setProvider(const OrvaneThemeProvider* provider);

    // Whether the desktop prefers dark, asked for the "system" appearance.
    // Until a program installs a source the answer is dark.
    using SystemDarkQuery = std::function<bool()>;
    static void setSystemDarkQuery(SystemDarkQuery query);
    static bool systemPrefersDark();

    // The provider's accent, asked anew on every call.
    static QColor accent();
    // The application's appearance resolved to dark or light right now.
    static bool isDark();

    // Palette; `dark` is the appearance the colour is drawn in.
    static QColor textPrimary(bool dark);
    static QColor textSecondary(bool dark);
    static QColor textTertiary(bool dark);
    static QColor border(bool dark);
    static QColor borderSubtle(bool dark);
    static QColor success(bool dark);
    static QColor warning(bool dark);
    static QColor error(bool dark);
    static QColor bgCard(bool dark);
    static QColor bgInput(bool dark);
    // What the desktop draws on other platforms and we draw ourselves: the
    // themed window's background and the faint fill of cards and pressed
    // secondary buttons.
    static QColor windowBackground(bool dark);
    static QColor quaternaryFill(bool dark);
};
