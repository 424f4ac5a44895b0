/*
 * Masks credentials in text. It keeps a process-wide list of up to 16 secrets, newest first. scrub
 * replaces each one, in plain and percent-encoded form, with the mark. For the everything scope it
 * then also masks Bearer credentials and device tokens: the build's prefix followed by lowercase
 * hex.
 */
#include "Helpers/Secrets/SecretText.h"

#include "Helpers/Base/BuildConfig.h"

#include <QRegularExpression>
#include <QStringList>
#include <QUrl>

#include <mutex>

namespace SecretText {

namespace {
constexpr int kMostRemembered = 16; // a key changed again and again: the newest ones

std::mutex g_mutex;
QStringList& remembered()
{
    // Leaked on purpose, so a scrub made during exit still finds the list.
    static QStringList* secrets = new QStringList; // never destroyed: used until exit
    return *secrets;
}
} // namespace

void remember(const QString& secret)
{
    // Values shorter than kShortestSecret (8) are dropped without a word.
    if (secret.size() < kShortestSecret)
        return;
    std::lock_guard lock(g_mutex);
    QStringList& secrets = remembered();
    // A secret that is already known moves to the front instead of being listed twice. With 16
    // stored, a new one pushes out the oldest.
    secrets.removeAll(secret);
    secrets.prepend(secret);
    while (secrets.size() > kMostRemembered)
        secrets.removeLast();
}

QString scrub(const QString& text, Scope scope)
{
    if (text.isEmpty())
        return text;
    QStringList secrets;
    {
        std::lock_guard lock(g_mutex);
        // Copied under the lock so the replacing runs unlocked.
        secrets = remembered();
    }
    QString out = text;
    const QString mark = QString::fromLatin1(kMark);
    for (const QString& secret : secrets) {
        out.replace(secret, mark);
        // As a URL or form would carry it.
        const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(secret));
        // For example, a "/" in a key appears as "%2F". Keys made only of letters, digits and -_.~
        // skip this second pass.
        if (encoded != secret)
            out.replace(encoded, mark);
    }
    if (scope == Scope::rememberedOnly)
        return out;
    // The match stops at whitespace, a quote, a comma or a semicolon, so "Bearer abc," keeps its
    // comma.
    static const QRegularExpression bearer(QStringLiteral("Bearer\\s+[^\\s\"',;]+"), QRegularExpression::CaseInsensitiveOption);
    out.replace(bearer, QStringLiteral("Bearer ") + mark);
    if (const QString prefix = BuildConfig::deviceTokenPrefix(); !prefix.isEmpty()) {
        // Rebuilt on each call from the build's prefix. With an empty prefix this step is skipped.
        const QRegularExpression token(QRegularExpression::escape(prefix) + QStringLiteral("[a-f0-9]+"));
        out.replace(token, prefix + mark);
    }
    return out;
}

} // namespace SecretText
