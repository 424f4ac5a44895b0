/*
 * Applies the fixed rules after a recording: the route, silence and made-up transcripts by peak
 * level, control-character stripping, grapheme and word counts, the fall-back wait, and the
 * notices for silent recordings. Nothing keeps state but the phrase set, built once on first use.
 */
#include "Core/Common/TranscriptionRules.h"

#include <QTextBoundaryFinder>

#include <algorithm>

namespace TranscriptionRules {

RouteChoice resolveTranscriptionMode(const RouteInputs& inputs)
{
    // A local setting counts only in developer mode; otherwise only the unreachable-cloud
    // fall-back leads to local.
    if (inputs.devMode && inputs.transcriptionMode == TranscriptionMode::local)
        return {ResolvedTranscriptionMode::local, false};
    if (inputs.cloudUnreachable && inputs.localFallbackEnabled)
        return {ResolvedTranscriptionMode::local, true};
    return {ResolvedTranscriptionMode::cloud, false};
}

bool mayUseOnDeviceModel(const RouteInputs& inputs)
{
    return (inputs.devMode && inputs.transcriptionMode == TranscriptionMode::local) || inputs.localFallbackEnabled;
}

QString rawValue(ResolvedTranscriptionMode mode)
{
    return mode == ResolvedTranscriptionMode::local ? QStringLiteral("local") : QStringLiteral("cloud");
}

bool isTooQuiet(float peakLevel)
{
    return peakLevel < kSilencePeakLevel;
}

const QSet<QString>& hallucinations()
{
    static const QSet<QString> phrases = {
        QStringLiteral("thank you"),  QStringLiteral("thank you."), QStringLiteral("thanks for watching"),
        QStringLiteral("thanks for watching."), QStringLiteral("subscribe"), QStringLiteral("like and subscribe"),
        QStringLiteral("you"),        QStringLiteral("bye"),        QStringLiteral("bye."),
        QStringLiteral("the end"),    QStringLiteral("the end."),
    };
    return phrases;
}

QString trimmed(const QString& text)
{
    return text.trimmed();
}

QString withoutControlCharacters(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        // A valid surrogate pair is copied whole and stepped over, so emoji survive; an unpaired
        // surrogate is dropped below.
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && QChar::isLowSurrogate(text.at(i + 1).unicode())) {
            out.append(text.at(i));
            out.append(text.at(++i));
            continue;
        }
        const bool control = c < 0x20 || (c >= 0x7F && c <= 0x9F);
        if ((control && c != u'\t' && c != u'\n') || QChar::isSurrogate(c))
            continue;
        out.append(text.at(i));
    }
    return out;
}

bool isHallucination(const QString& trimmedTranscript, float peakLevel)
{
    // No punctuation is stripped: "Thank you." at peak 0.1 matches, "Thank you!" does not, and at
    // peak 0.2 nothing does.
    return peakLevel < kHallucinationPeakLevel && hallucinations().contains(trimmedTranscript.toLower());
}

bool isLongEnoughToFormat(const QString& trimmedTranscript)
{
    return characterCount(trimmedTranscript) >= kMinimumFormattingLength;
}

int characterCount(const QString& text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    // toNextBoundary gives -1 at the end, so an empty text counts 0 and "e" with a combining
    // accent counts 1.
    while (finder.toNextBoundary() > 0)
        ++count;
    return count;
}

int wordCount(const QString& text)
{
    // "a  b" counts 2; "a\nb" counts 1.
    return int(text.split(QLatin1Char(' '), Qt::SkipEmptyParts).size());
}

double fallbackTimeout(std::optional<double> recordingSeconds)
{
    if (!recordingSeconds)
        return kFallbackMinimumTimeout;
    // Example: 10 s gives 5, raised to 8; 40 s gives 20; 90 s gives 45, lowered to 30.
    return std::clamp(*recordingSeconds / 2.0, kFallbackMinimumTimeout, kFallbackMaximumTimeout);
}

SilenceNotice silenceNotice(qint64 audioBytes, std::optional<double> recordingSeconds,
                            const std::optional<QString>& deviceName, const std::optional<QString>& alternativeMic)
{
    // Only zero bytes over a known second or more names the microphone and sets the microphone
    // error.
    if (audioBytes == 0) {
        if (recordingSeconds && *recordingSeconds >= 1.0) {
            const QString text = deviceName
                ? QStringLiteral("No audio from ") + *deviceName + QStringLiteral(" - check mic in Settings")
                : QStringLiteral("No audio received - check mic in Settings");
            return {false, text, true};
        }
        return {false, QStringLiteral("No speech detected"), false};
    }
    return noSpeechNotice(alternativeMic);
}

SilenceNotice noSpeechNotice(const std::optional<QString>& alternativeMic)
{
    if (alternativeMic)
        return {true, QStringLiteral("No speech — try ") + *alternativeMic, false};
    return {false, QStringLiteral("No speech detected"), false};
}

QString silentTestResult(qint64 audioBytes, std::optional<double> recordingSeconds,
                         const std::optional<QString>& deviceName, const std::optional<QString>& alternativeMic)
{
    // The other microphone is suggested only when some bytes arrived; everything else gets the
    // generic line.
    if (recordingSeconds && audioBytes == 0 && *recordingSeconds >= 1.0)
        return QStringLiteral("(No audio from ") + deviceName.value_or(QStringLiteral("your mic"))
            + QStringLiteral(" - check microphone selection in Settings)");
    if (audioBytes > 0 && alternativeMic)
        return QStringLiteral("(No speech detected - try ") + *alternativeMic + QStringLiteral(", chosen in Settings)");
    return QStringLiteral("(No speech detected - make sure your mic is working)");
}

} // namespace TranscriptionRules
