/*
 * Supplies the About screen with its version line, tagline, tips and links. The shortcut shown in
 * the tips starts from AppSettings and is replaced through setShortcutTip. hotkeyTextChanged fires
 * on a new shortcut or on a KeyLabels change, so the view re-reads hotkeyText and tips. openLink
 * passes URLs to the onOpenLink callback instead of opening them itself.
 */
#include "UI/About/AboutViewModel.h"

#include "Helpers/Settings/AppSettings.h"
#include "Shared/KeyLabels.h"
#include "Shared/ProductLinks.h"
#include "UI/Common/ShortcutText.h"

AboutViewModel::AboutViewModel(const AppSettings& settings, Build build, QUrl iconSource, QObject* parent)
    : QObject(parent)
    , m_build(std::move(build))
    , m_iconSource(std::move(iconSource))
    , m_hotkeyKeyCode(settings.hotkeyKeyCode())
    , m_hotkeyModifiers(settings.hotkeyModifiers())
{
    // A KeyLabels change can alter how the same key code renders, so the text is announced again
    // though the stored shortcut is unchanged.
    connect(&KeyLabels::instance(), &KeyLabels::changed, this, &AboutViewModel::hotkeyTextChanged);
}

QString AboutViewModel::hotkeyText() const { return shortcutText(m_hotkeyKeyCode, m_hotkeyModifiers); }

const QUrl& AboutViewModel::websiteURL()
{
    // A function-local static is built once, on the first call, with thread-safe initialisation;
    // every call returns the same reference.
    static const QUrl url(QString::fromLatin1(ProductLinks::website));
    return url;
}

const QUrl& AboutViewModel::privacyURL()
{
    static const QUrl url(QString::fromLatin1(ProductLinks::privacy));
    return url;
}

const QUrl& AboutViewModel::termsURL()
{
    static const QUrl url(QString::fromLatin1(ProductLinks::terms));
    return url;
}

const QUrl& AboutViewModel::faqURL()
{
    static const QUrl url(QString::fromLatin1(ProductLinks::faq));
    return url;
}

QString AboutViewModel::versionLine() const
{
    // Both parts must be present; if either is missing the result is empty rather than half a
    // line.
    if (!m_build.version || !m_build.buildNumber)
        return QString();
    return QStringLiteral("Version ") + *m_build.version + QStringLiteral(" (") + *m_build.buildNumber
        + QStringLiteral(")");
}

QString AboutViewModel::tagline() const
{
    return QStringLiteral("Fast voice-to-text with AI formatting.\nWorks anywhere on your desktop.");
}

QVariantList AboutViewModel::tips() const
{
    auto tip = [](const QString& icon, const QString& text, const QString& detail) {
        return QVariantMap{{QStringLiteral("icon"), icon}, {QStringLiteral("text"), text}, {QStringLiteral("detail"), detail}};
    };
    // Each tip is a map with icon, text and detail keys. The second shows the current hotkey text,
    // with a detail that stays empty until setShortcutTip supplies one.
    return {tip(QStringLiteral("hand-tap"), QStringLiteral("Click the floating bar"), QStringLiteral("to start or stop recording")),
            tip(QStringLiteral("keyboard"), hotkeyText(), m_shortcutDetail),
            tip(QStringLiteral("move"), QStringLiteral("Drag the floating bar"),
                QStringLiteral("to reposition. Double-click to reset."))};
}

void AboutViewModel::setShortcutTip(quint16 keyCode, quint64 modifiers, const QString& detail)
{
    // An unchanged key, modifiers and detail return without emitting, sparing the view a needless
    // refresh.
    if (keyCode == m_hotkeyKeyCode && modifiers == m_hotkeyModifiers && detail == m_shortcutDetail)
        return;
    m_hotkeyKeyCode = keyCode;
    m_hotkeyModifiers = modifiers;
    m_shortcutDetail = detail;
    emit hotkeyTextChanged();
}

QVariantList AboutViewModel::links() const
{
    auto link = [](const QString& title, const QUrl& url) {
        return QVariantMap{{QStringLiteral("title"), title}, {QStringLiteral("url"), url}};
    };
    return {link(QStringLiteral("Website"), websiteURL()), link(QStringLiteral("Privacy"), privacyURL()),
            link(QStringLiteral("Terms"), termsURL()), link(QStringLiteral("FAQ"), faqURL())};
}

void AboutViewModel::openLink(const QUrl& url)
{
    // With no handler set, the click is dropped.
    if (onOpenLink)
        onOpenLink(url);
}
