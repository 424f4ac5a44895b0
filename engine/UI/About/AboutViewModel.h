#pragma once
// The About window's content: icon, version line, tagline, three tips (one
// with the user's shortcut and whether it works now, kept current by the
// status bar and named anew when the keyboard layout changes) and four links.

#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantList>
#include <functional>
#include <optional>

class AppSettings;

class AboutViewModel : public QObject {
    Q_OBJECT
    // Empty when the application has no icon.
    Q_PROPERTY(QUrl iconSource READ iconSource CONSTANT)
    // Empty unless both the version and the build number are known.
    Q_PROPERTY(QString versionLine READ versionLine CONSTANT)
    Q_PROPERTY(QString tagline READ tagline CONSTANT)
    Q_PROPERTY(QString hotkeyText READ hotkeyText NOTIFY hotkeyTextChanged)
    // {icon, text, detail} for each tip, in order.
    Q_PROPERTY(QVariantList tips READ tips NOTIFY hotkeyTextChanged)
    // {title, url} for Website, Privacy, Terms and FAQ.
    Q_PROPERTY(QVariantList links READ links CONSTANT)

public:
    struct Build {
        std::optional<QString> version;
        std::optional<QString> buildNumber;
    };

    AboutViewModel(const AppSettings& settings, Build build, QUrl iconSource, QObject* parent = nullptr);

    static const QUrl& websiteURL();
    static const QUrl& privacyURL();
    static const QUrl& termsURL();
    static const QUrl& faqURL();

    QUrl iconSource() const { return m_iconSource; }
    QString versionLine() const;
    QString tagline() const;
    QString hotkeyText() const;
    // The shortcut's tip: its keys and what follows them ("works system-wide", or why not).
    void setShortcutTip(quint16 keyCode, quint64 modifiers, const QString& detail);
    QString shortcutDetail() const { return m_shortcutDetail; }
    QVariantList tips() const;
    QVariantList links() const;

    // Opens one of the four links; wired by the status bar.
    std::function<void(const QUrl& url)> onOpenLink;
    Q_INVOKABLE void openLink(const QUrl& url);

signals:
    void hotkeyTextChanged();

private:
    Build m_build;
    QUrl m_iconSource;
    quint16 m_hotkeyKeyCode;
    quint64 m_hotkeyModifiers;
    QString m_shortcutDetail = QStringLiteral("works system-wide");
};
