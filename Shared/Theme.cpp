#include "Shared/Theme.h"

#include <array>

namespace {
constexpr std::array<const char*, 3> kAppearances{"dark", "light", "system"};
constexpr std::array<const char*, 8> kAccents{"copper", "amber", "teal", "sage", "indigo", "blue", "mauve", "rose"};

class DefaultThemeProvider : public OrvaneThemeProvider {
public:
    AccentColorChoice resolvedAccent() const override { return AccentColorChoice::copper; }
    AppAppearanceMode resolvedAppearance() const override { return AppAppearanceMode::dark; }
};

const OrvaneThemeProvider* g_provider = nullptr;

OrvaneTheme::SystemDarkQuery& systemDarkQuery()
{
    static OrvaneTheme::SystemDarkQuery query;
    return query;
}

QColor white(double alpha) { return QColor::fromRgbF(1, 1, 1, float(alpha)); }
QColor black(double alpha) { return QColor::fromRgbF(0, 0, 0, float(alpha)); }
QColor rgb(double r, double g, double b) { return QColor::fromRgbF(float(r), float(g), float(b)); }
QColor pick(bool dark, const QColor& darkValue, const QColor& lightValue) { return dark ? darkValue : lightValue; }
} // namespace

QString rawValue(AppAppearanceMode mode)
{
    return QString::fromLatin1(kAppearances[static_cast<size_t>(mode)]);
}

QString rawValue(AccentColorChoice accent)
{
    return QString::fromLatin1(kAccents[static_cast<size_t>(accent)]);
}

std::optional<AppAppearanceMode> appAppearanceModeFromRaw(const QString& raw)
{
    for (size_t i = 0; i < kAppearances.size(); ++i)
        if (raw == QLatin1String(kAppearances[i]))
            return static_cast<AppAppearanceMode>(i);
    return std::nullopt;
}

std::optional<AccentColorChoice> accentColorChoiceFromRaw(const QString& raw)
{
    for (size_t i = 0; i < kAccents.size(); ++i)
        if (raw == QLatin1String(kAccents[i]))
            return static_cast<AccentColorChoice>(i);
    return std::nullopt;
}

QColor color(AccentColorChoice accent)
{
    switch (accent) {
    case AccentColorChoice::copper: return rgb(0.769, 0.518, 0.361);
    case AccentColorChoice::amber: return rgb(0.831, 0.627, 0.329);
    case AccentColorChoice::teal: return rgb(0.357, 0.659, 0.627);
    case AccentColorChoice::sage: return rgb(0.482, 0.639, 0.549);
    case AccentColorChoice::indigo: return rgb(0.482, 0.510, 0.769);
    case AccentColorChoice::blue: return rgb(0.357, 0.561, 0.831);
    case AccentColorChoice::mauve: return rgb(0.627, 0.486, 0.737);
    case AccentColorChoice::rose: return rgb(0.769, 0.471, 0.533);
    }
    return rgb(0.769, 0.518, 0.361);
}

const OrvaneThemeProvider& OrvaneTheme::provider()
{
    static const DefaultThemeProvider fallback;
    return g_provider ? *g_provider : fallback;
}

void OrvaneTheme::setProvider(const OrvaneThemeProvider* provider)
{
    g_provider = provider;
}

void OrvaneTheme::setSystemDarkQuery(SystemDarkQuery query) { systemDarkQuery() = std::move(query); }

bool OrvaneTheme::systemPrefersDark()
{
    const SystemDarkQuery& query = systemDarkQuery();
    return query ? query() : true;
}

QColor OrvaneTheme::accent() { return color(provider().resolvedAccent()); }

bool OrvaneTheme::isDark()
{
    switch (provider().resolvedAppearance()) {
    case AppAppearanceMode::dark: return true;
    case AppAppearanceMode::light: return false;
    case AppAppearanceMode::system: return systemPrefersDark();
    }
    return true;
}

QColor OrvaneTheme::textPrimary(bool dark) { return pick(dark, white(0.95), black(0.88)); }
QColor OrvaneTheme::textSecondary(bool dark) { return pick(dark, white(0.55), black(0.5)); }
QColor OrvaneTheme::textTertiary(bool dark) { return pick(dark, white(0.35), black(0.3)); }
QColor OrvaneTheme::border(bool dark) { return pick(dark, white(0.08), black(0.08)); }
QColor OrvaneTheme::borderSubtle(bool dark) { return pick(dark, white(0.05), black(0.04)); }
QColor OrvaneTheme::success(bool dark) { return pick(dark, rgb(0.42, 0.686, 0.478), rgb(0.204, 0.659, 0.325)); }
QColor OrvaneTheme::warning(bool dark) { return pick(dark, rgb(0.831, 0.627, 0.329), rgb(0.722, 0.525, 0.043)); }
QColor OrvaneTheme::error(bool dark) { return pick(dark, rgb(0.769, 0.439, 0.439), rgb(0.753, 0.224, 0.169)); }
QColor OrvaneTheme::bgCard(bool dark) { return pick(dark, rgb(0.094, 0.11, 0.149), rgb(1, 1, 1)); }
QColor OrvaneTheme::bgInput(bool dark) { return pick(dark, rgb(0.114, 0.133, 0.173), rgb(0.91, 0.91, 0.929)); }
QColor OrvaneTheme::windowBackground(bool dark) { return pick(dark, rgb(0.11, 0.11, 0.118), rgb(0.925, 0.925, 0.933)); }
QColor OrvaneTheme::quaternaryFill(bool dark) { return pick(dark, white(0.10), black(0.10)); }
