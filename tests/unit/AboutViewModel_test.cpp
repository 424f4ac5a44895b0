/*
 * Tests AboutViewModel against a temporary settings store. They check that the version line
 * appears only when both the version and the build number are given, that the second tip shows the
 * stored shortcut with the same text as hotkeyText(), and that links open only through the
 * onOpenLink callback once it is set.
 */
#include "UI/About/AboutViewModel.h"
#include "support/TempHistory.h"

#include <gtest/gtest.h>

TEST(AboutViewModel, VersionLineNeedsBothValues)
{
    TempHistory stores;
    const QUrl icon(QStringLiteral("qrc:/icon.svg"));
    EXPECT_EQ(AboutViewModel(stores.settings, {QStringLiteral("1.2.0"), QStringLiteral("57")}, icon).versionLine(),
              QStringLiteral("Version 1.2.0 (57)"));
    EXPECT_EQ(AboutViewModel(stores.settings, {std::nullopt, QStringLiteral("57")}, icon).versionLine(), QString());
    EXPECT_EQ(AboutViewModel(stores.settings, {QStringLiteral("1.2.0"), std::nullopt}, icon).versionLine(), QString());
    // An empty icon URL gives an empty iconSource.
    EXPECT_TRUE(AboutViewModel(stores.settings, {}, QUrl()).iconSource().isEmpty());
}

TEST(AboutViewModel, ShortcutTipShowsTheStoredShortcut)
{
    TempHistory stores;
    // keyCode and modifiers are written into settings before each view model is built; text is the
    // name the view model is expected to give them.
    const struct {
        quint16 keyCode;
        quint64 modifiers;
        QString text;
    } cases[] = {
        {49, 0x80000, QStringLiteral("Alt+Space")},              // the registered defaults
        {23, 0x100000 | 0x20000, QStringLiteral("Shift+Super+5")}, // stored Super and Shift: Shift is named first
        {300, 0x40000, QStringLiteral("Ctrl+Key 300")},           // a key without a name
    };
    for (const auto& c : cases) {
        stores.settings.setHotkeyKeyCode(c.keyCode);
        stores.settings.setHotkeyModifiers(c.modifiers);
        AboutViewModel vm(stores.settings, {}, QUrl());
        EXPECT_EQ(vm.hotkeyText(), c.text);
        // The shortcut tip is the second entry of tips(), and its text must equal hotkeyText().
        const QVariantMap tip = vm.tips().at(1).toMap();
        EXPECT_EQ(tip.value("text").toString(), c.text);
        EXPECT_EQ(tip.value("detail").toString(), QStringLiteral("works system-wide"));
    }
}

TEST(AboutViewModel, LinksOpenThroughTheWiredAction)
{
    TempHistory stores;
    AboutViewModel vm(stores.settings, {}, QUrl());
    QStringList titles;
    for (const QVariant& link : vm.links())
        titles << link.toMap().value("title").toString();
    EXPECT_EQ(titles, (QStringList{"Website", "Privacy", "Terms", "FAQ"}));

    QList<QUrl> opened;
    // With onOpenLink unset, openLink must do nothing; nothing is recorded here because the
    // callback is attached only afterwards.
    vm.openLink(AboutViewModel::faqURL()); // not wired yet: nothing
    vm.onOpenLink = [&](const QUrl& url) { opened << url; };
    vm.openLink(vm.links().at(1).toMap().value("url").toUrl());
    EXPECT_EQ(opened, QList<QUrl>{AboutViewModel::privacyURL()});
    EXPECT_EQ(AboutViewModel::privacyURL().scheme(), QStringLiteral("https"));
}
