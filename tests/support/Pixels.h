#pragma once
// Colour arithmetic for pixel checks: what a colour of some opacity looks
// like over a background, and closeness within a few units per channel.

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QRect>

#include <cstdlib>
#include <ostream>

inline void PrintTo(const QColor& c, std::ostream* out)
{
    *out << "rgba(" << c.red() << ',' << c.green() << ',' << c.blue() << ',' << c.alpha() << ')';
}

// sRGB components (0..1) as an 8-bit colour.
inline QColor rgbF(double r, double g, double b) { return QColor::fromRgbF(float(r), float(g), float(b)); }

// `over` at `alpha` (times its own alpha) composed onto the opaque `under`.
inline QColor over(const QColor& top, double alpha, const QColor& under)
{
    const double a = alpha * top.alphaF();
    auto mix = [a](int t, int u) { return int(t * a + u * (1 - a) + 0.5); };
    return QColor(mix(top.red(), under.red()), mix(top.green(), under.green()), mix(top.blue(), under.blue()));
}

inline bool near(const QColor& a, const QColor& b, int tolerance = 3)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance;
}

inline QColor pixel(const QImage& image, QPoint at) { return QColor(image.pixel(at)).toRgb(); }

// The pixel of `rect` farthest from `background`: the core of drawn ink.
inline QColor strongestInk(const QImage& image, const QRect& rect, const QColor& background)
{
    QColor best = background;
    int bestDistance = -1;
    const QRect area = rect.intersected(image.rect());
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = pixel(image, {x, y});
            const int d = std::abs(c.red() - background.red()) + std::abs(c.green() - background.green())
                        + std::abs(c.blue() - background.blue());
            if (d > bestDistance) {
                bestDistance = d;
                best = c;
            }
        }
    }
    return best;
}

// How strongly `top` shows over `under` in `measured` (0: not at all, 1: opaque),
// for drawn ink whose exact coverage the font decides.
inline double opacityOf(const QColor& measured, const QColor& top, const QColor& under)
{
    const double dr = top.red() - under.red(), dg = top.green() - under.green(), db = top.blue() - under.blue();
    const double length = dr * dr + dg * dg + db * db;
    if (length == 0)
        return 0;
    return ((measured.red() - under.red()) * dr + (measured.green() - under.green()) * dg
            + (measured.blue() - under.blue()) * db) / length;
}
