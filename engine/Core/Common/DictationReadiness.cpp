#include "Core/Common/DictationReadiness.h"

namespace DictationReadiness {

namespace {

// "Local model is still loading" reads "local model is still loading" after
// a colon; "API" stays as it is.
QString inSentence(const QString& text)
{
    if (text.size() < 2 || !text.at(1).isLower())
        return text;
    return text.at(0).toLower() + text.mid(1);
}

// A blocker that no other program causes.
Readiness stoppedBy(Blocker blocker, const QString& reason) { return {blocker, reason, {}}; }

} // namespace

QString Readiness::stateLine() const { return ready() ? QStringLiteral("Ready") : reason; }

QString Readiness::tooltip(const QString& shortcut) const
{
    if (ready())
        return QStringLiteral("Orvane - Ready (") + shortcut + QStringLiteral(")");
    return QStringLiteral("Orvane - ") + reason;
}

QString Readiness::shortcutTipDetail() const
{
    switch (blocker) {
    case Blocker::none:
    case Blocker::apiKeyRefused: return QStringLiteral("works system-wide");
    case Blocker::shortcutHeld: return QStringLiteral("won't work: ") + holder + QStringLiteral(" uses it");
    case Blocker::accessibilityMissing: return QStringLiteral("won't work: ") + inSentence(reason);
    case Blocker::microphoneMissing:
    case Blocker::noApiKey:
    case Blocker::keyringLocked:
    case Blocker::noModel:
    case Blocker::modelLoading: break;
    }
    return QStringLiteral("can't dictate yet: ") + inSentence(reason);
}

Readiness evaluate(const Inputs& in)
{
    if (in.microphoneMissing)
        return stoppedBy(Blocker::microphoneMissing, QStringLiteral("Microphone permission needed"));

    // The route as a dictation started now would take it: without a proxy, no
    // key counts as a cloud out of reach.
    const bool configured = in.usesProxy || in.apiKeySaved;
    const bool unreachable = in.usesProxy ? in.proxyUnreachable : !in.apiKeySaved;
    const auto route = TranscriptionRules::resolveTranscriptionMode(
        {in.devMode, in.transcriptionMode, unreachable, in.localFallbackEnabled});
    const Readiness locked = stoppedBy(Blocker::keyringLocked, QStringLiteral("Keyring locked \u2014 unlock it to use your API key"));
    if (route.mode == TranscriptionRules::ResolvedTranscriptionMode::cloud) {
        if (!configured && in.keyringLocked)
            return locked;
        if (!configured)
            return stoppedBy(Blocker::noApiKey, QStringLiteral("Add an API key or turn on Local fallback"));
        // Said even while Local fallback keeps dictation going: the key is what needs fixing.
        if (!in.usesProxy && in.apiKeyRefused)
            return stoppedBy(Blocker::apiKeyRefused, QStringLiteral("API key refused — check it in Settings"));
    } else {
        switch (in.onDeviceModel) {
        case OnDeviceModel::ready: break;
        case OnDeviceModel::loading:
            return stoppedBy(Blocker::modelLoading, QStringLiteral("Local model is still loading"));
        case OnDeviceModel::downloading:
            return stoppedBy(Blocker::modelLoading, in.modelProgress.isEmpty()
                                                        ? QStringLiteral("On-device model still downloading")
                                                        : in.modelProgress);
        case OnDeviceModel::unavailable:
            if (!configured && in.keyringLocked)
                return locked;
            return stoppedBy(Blocker::noModel, configured
                                                   ? QStringLiteral("On-device model download failed")
                                                   : QStringLiteral("No API key, and the on-device model download failed"));
        }
    }

    if (in.conflict && in.conflict->severity == ConflictSeverity::blocked)
        return {Blocker::shortcutHeld,
                in.conflict->sourceAsSubject() + QStringLiteral(" uses ") + in.conflict->shortcutDescription
                    + QStringLiteral(" \u2014 shortcut won't work"),
                in.conflict->source};
    if (in.accessibilityMissing)
        return stoppedBy(Blocker::accessibilityMissing, QStringLiteral("Accessibility permission needed"));
    return {};
}

} // namespace DictationReadiness
