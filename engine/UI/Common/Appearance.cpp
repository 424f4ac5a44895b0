#include "UI/Common/Appearance.h"

#include "Shared/qml/OrvaneThemeQml.h"

#include <QApplication>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>

namespace {
QPalette darkPalette()
{
    QPalette p;
    const QColor window(0x1e, 0x1e, 0x1e), base(0x15, 0x15, 0x15), text(0xee, 0xee, 0xee);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, window);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, window);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::ToolTipBase, window);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::Highlight, QColor(0xc0, 0x7a, 0x4a));
    p.setColor(QPalette::HighlightedText, Qt::white);
    return p;
}
} // namespace

QString applyAppAppearance(AppAppearanceMode mode)
{
    // Every themed QML window follows the theme singleton.
    OrvaneThemeQml::instance()->refresh();
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    switch (mode) {
    case AppAppearanceMode::dark:
        if (app) {
            app->setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
            app->setPalette(darkPalette());
        }
        return QStringLiteral("dark");
    case AppAppearanceMode::light:
        if (app) {
            app->setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
            app->setPalette(app->style()->standardPalette());
        }
        return QStringLiteral("light");
    case AppAppearanceMode::system:
        // The desktop's preference as the portal tells it (dark without one).
        if (app) {
            app->setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
            app->setPalette(OrvaneTheme::systemPrefersDark() ? darkPalette() : app->style()->standardPalette());
        }
        return QString();
    }
    return QString();
}
