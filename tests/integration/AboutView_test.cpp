// The About window as the user sees it, opened from the popover: texts, the
// shortcut tip, and links handed to the desktop's browser.

#include "Helpers/Base/BuildConfig.h"
#include "Shared/qml/OrvaneThemeQml.h"
#include "UI/About/AboutViewModel.h"
#include "UI/StatusBar/PopoverViewModel.h"
#include "UI/StatusBar/TrayStatusBarController.h"
#include "support/Offscreen.h"
#include "support/QmlScene.h"
#include "support/QuickItems.h"
#include "support/StatusBarStage.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QTest>
#include <gtest/gtest.h>

namespace {
// Stands in for the browser: QDesktopServices hands https links to it.
class LinkCatcher : public QObject {
    Q_OBJECT
public:
    // Each URL handed to open(), in click order.
    QList<QUrl> opened;
public slots:
    // A slot, so that QDesktopServices::setUrlHandler can call it by name.
    void open(const QUrl& url) { opened << url; }
};
} // namespace

TEST(AboutView, ShowsVersionTaglineTipsAndOpensLinks)
{
    ASSERT_TRUE(runsOffscreen());
    QmlScene scene;
    StatusBarStage stage(scene.engine());
    TempHistory& stores = stage.stores;
    OrvaneTheme::setProvider(&stores.settings);
    // The hotkey set here is what the shortcut tip must show as Shift+Super+5 below.
    stores.settings.setHotkeyKeyCode(23);
    stores.settings.setHotkeyModifiers(0x100000 | 0x20000);
    QGuiApplication::setWindowIcon(QIcon(QStringLiteral(":/orvane/icons/app-icon.svg")));
    TrayStatusBarController& controller = stage.controller();

    controller.popoverViewModel().showAbout();
    QQuickWindow* about = controller.aboutWindow();
    ASSERT_NE(about, nullptr);
    // A shot is saved in each appearance; refresh() runs so the theme picks up the new setting
    // before the grab.
    for (const AppAppearanceMode mode : {AppAppearanceMode::dark, AppAppearanceMode::light}) {
        stores.settings.setAppearance(mode);
        OrvaneThemeQml::instance()->refresh();
        QmlScene::saveShot(QmlScene::grab(about), QStringLiteral("about-default-") + rawValue(mode));
    }

    EXPECT_EQ(about->title(), QStringLiteral("About Orvane"));
    EXPECT_TRUE(shown(findItem(about, QStringLiteral("appIcon"))));
    EXPECT_EQ(textOf(findItem(about, QStringLiteral("versionLine"))),
              QStringLiteral("Version %1 (%2)").arg(BuildConfig::version(), BuildConfig::buildNumber()));
    EXPECT_EQ(textOf(findItem(about, QStringLiteral("tagline"))),
              QStringLiteral("Fast voice-to-text with AI formatting.\nWorks anywhere on your desktop."));
    const QString shortcutTip = textOf(findItem(findItem(about, QStringLiteral("tip1")), QStringLiteral("tipText")));
    EXPECT_TRUE(shortcutTip.contains(QStringLiteral("Shift+Super+5"))) << shortcutTip.toStdString();
    EXPECT_TRUE(shortcutTip.contains(QStringLiteral("works system-wide")));

    // Nothing is cut off, whatever room the desktop's fonts take.
    QQuickItem* links = findItem(about, QStringLiteral("links"));
    ASSERT_NE(links, nullptr);
    // The links row's bottom must sit at least 16 pixels above the window's bottom edge.
    EXPECT_LE(links->mapToScene(QPointF(0, links->height())).y(), about->height() - 16);
    EXPECT_EQ(about->width(), 320);
    EXPECT_GE(about->height(), 380);

    LinkCatcher browser;
    // Routing https to the catcher keeps the clicks from opening a real browser. It is unset right
    // after the clicks so the handler does not outlive the test.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &browser, "open");
    for (const char* link : {"Website", "Privacy", "Terms", "FAQ"})
        ASSERT_TRUE(click(findItem(about, QStringLiteral("link_") + QLatin1String(link)))) << link;
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    // Order matters: the list must match the click order Website, Privacy, Terms, FAQ.
    EXPECT_EQ(browser.opened, (QList<QUrl>{AboutViewModel::websiteURL(), AboutViewModel::privacyURL(),
                                           AboutViewModel::termsURL(), AboutViewModel::faqURL()}));

    // Escape closes it, as it does Settings and History.
    about->show();
    about->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(about));
    QTest::keyClick(about, Qt::Key_Escape);
    EXPECT_FALSE(about->isVisible());
    // The provider is cleared before stores, owned by the local stage, is destroyed.
    OrvaneTheme::setProvider(nullptr);
}

#include "AboutView_test.moc"
