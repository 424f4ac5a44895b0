#include "launcher/Onboarding/TryItAdvice.h"

namespace TryItAdvice {

namespace {

bool mentions(const QString& text, const char* word) { return text.contains(QLatin1String(word), Qt::CaseInsensitive); }

QString whatToDo(const QString& message)
{
    if (mentions(message, "still downloading") || mentions(message, "still loading"))
        return QStringLiteral("Dictate again once the tray panel says Ready.");
    if (mentions(message, "model"))
        return QStringLiteral("Add an API key in Settings, or put the on-device model file in place, then dictate again.");
    if (mentions(message, "mic") || mentions(message, "speech") || mentions(message, "audio")
        || mentions(message, "recording"))
        return QStringLiteral("Check the microphone: choose another one in Settings or raise its volume, then dictate again.");
    if (mentions(message, "API key refused"))
        return QStringLiteral("Open Settings from the tray, paste your API key again and Save, then dictate again.");
    if (mentions(message, "internet") || mentions(message, "connection"))
        return QStringLiteral("Check your internet connection and your API key in Settings, then dictate again.");
    return QStringLiteral("Check Settings, then dictate again from the tray.");
}

} // namespace

QString warning(const std::optional<QString>& message)
{
    if (!message || message->trimmed().isEmpty())
        return QStringLiteral("Try It got no answer from Orvane. Check the microphone and add an API key in Settings, "
                              "then dictate again from the tray.");
    QString said = message->trimmed();
    if (!said.endsWith(QLatin1Char('.')) && !said.endsWith(QLatin1Char('!')) && !said.endsWith(QLatin1Char('?')))
        said += QLatin1Char('.');
    return QStringLiteral("Try It didn't work: ") + said + QLatin1Char(' ') + whatToDo(*message);
}

bool isEngineMessage(const QString& result)
{
    return result.startsWith(QLatin1Char('(')) && result.endsWith(QLatin1Char(')'));
}

} // namespace TryItAdvice
