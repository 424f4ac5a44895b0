/*
 * Checks DictationReadiness::evaluate, which turns Inputs describing the machine into a Readiness
 * that names one Blocker. The Readiness also supplies the texts derived from that blocker:
 * stateLine(), shortcutTipDetail() and tooltip(). The table test starts each case from a working
 * baseline (a saved key, Local fallback on) and applies one change function. Together the cases
 * fix which blocker wins when several apply. A second test checks that the tooltip shows the
 * shortcut only when nothing blocks.
 */
#include "Core/Common/DictationReadiness.h"

#include <gtest/gtest.h>

using namespace DictationReadiness;

namespace {

// Builds a conflict in which another program holds Ctrl+Alt+K. The severity defaults to blocked.
// The table shows that a conflict of severity likely leaves the result Ready, and that any key
// problem or a missing microphone is named before a held shortcut.
ShortcutConflict held(ConflictSeverity severity = ConflictSeverity::blocked)
{
    return {QStringLiteral("Ctrl+Alt+K"), ShortcutConflict::kHeldElsewhere, severity, {}};
}

// Each case starts from a machine where everything works and changes one thing.
TEST(DictationReadiness, NamesTheFirstThingThatStopsADictation)
{
    // name labels a failing case, change edits the baseline Inputs, blocker is the expected
    // result, line is the expected stateLine(), and aboutDetail is the expected
    // shortcutTipDetail().
    struct Case {
        const char* name;
        std::function<void(Inputs&)> change;
        Blocker blocker;
        const char* line;
        const char* aboutDetail;
    };
    // Worked precedence: with no key and Local fallback on, the default on-device model state is
    // enough for Ready. A failed download gives noModel, loading gives modelLoading, and a locked
    // keyring beats a failed download. A refused key is blocking even with Local fallback on, and
    // its tip detail still reads "works system-wide". Through a proxy, a refusal is ignored.
    const Case cases[] = {
        {"a saved key and nothing else wrong", [](Inputs&) {}, Blocker::none, "Ready", "works system-wide"},
        {"a proxy, no key needed", [](Inputs& in) { in.usesProxy = true; in.apiKeySaved = false; }, Blocker::none,
         "Ready", "works system-wide"},
        {"a saved key makes the model's state irrelevant",
         [](Inputs& in) { in.onDeviceModel = OnDeviceModel::unavailable; }, Blocker::none, "Ready", "works system-wide"},
        {"no key, Local fallback off", [](Inputs& in) { in.apiKeySaved = false; in.localFallbackEnabled = false; },
         Blocker::noApiKey, "Add an API key or turn on Local fallback",
         "can't dictate yet: add an API key or turn on Local fallback"},
        {"no key, the model's download failed",
         [](Inputs& in) { in.apiKeySaved = false; in.onDeviceModel = OnDeviceModel::unavailable; }, Blocker::noModel,
         "No API key, and the on-device model download failed",
         "can't dictate yet: no API key, and the on-device model download failed"},
        {"no key, the model in memory", [](Inputs& in) { in.apiKeySaved = false; }, Blocker::none, "Ready",
         "works system-wide"},
        {"the key in a locked keyring, Local fallback off",
         [](Inputs& in) { in.apiKeySaved = false; in.keyringLocked = true; in.localFallbackEnabled = false; },
         Blocker::keyringLocked, "Keyring locked \u2014 unlock it to use your API key",
         "can't dictate yet: keyring locked \u2014 unlock it to use your API key"},
        {"the key in a locked keyring, the model's download failed",
         [](Inputs& in) { in.apiKeySaved = false; in.keyringLocked = true; in.onDeviceModel = OnDeviceModel::unavailable; },
         Blocker::keyringLocked, "Keyring locked \u2014 unlock it to use your API key",
         "can't dictate yet: keyring locked \u2014 unlock it to use your API key"},
        {"the key in a locked keyring, the model in memory: dictations go on the device",
         [](Inputs& in) { in.apiKeySaved = false; in.keyringLocked = true; }, Blocker::none, "Ready", "works system-wide"},
        {"no key, the model still loading",
         [](Inputs& in) { in.apiKeySaved = false; in.onDeviceModel = OnDeviceModel::loading; }, Blocker::modelLoading,
         "Local model is still loading", "can't dictate yet: local model is still loading"},
        {"no key, the model still downloading",
         [](Inputs& in) {
             in.apiKeySaved = false;
             in.onDeviceModel = OnDeviceModel::downloading;
             // The progress text is used verbatim as the state line. The tip detail is "can't
             // dictate yet: " plus the same line with its first letter lowered.
             in.modelProgress = QStringLiteral("On-device model still downloading \u2014 42 %");
         },
         Blocker::modelLoading, "On-device model still downloading \u2014 42 %",
         "can't dictate yet: on-device model still downloading \u2014 42 %"},
        {"a proxy out of reach at start-up, the model loading",
         [](Inputs& in) { in.usesProxy = true; in.proxyUnreachable = true; in.onDeviceModel = OnDeviceModel::loading; },
         Blocker::modelLoading, "Local model is still loading", "can't dictate yet: local model is still loading"},
        {"developer mode on the device, a key but no model",
         [](Inputs& in) {
             // Developer mode with local transcription sends dictations to the device even though
             // a key is saved. An unavailable model then gives noModel, and the line leaves out
             // "No API key".
             in.devMode = true;
             in.transcriptionMode = TranscriptionMode::local;
             in.onDeviceModel = OnDeviceModel::unavailable;
         },
         Blocker::noModel, "On-device model download failed", "can't dictate yet: on-device model download failed"},
        {"the saved key refused by the service, Local fallback off",
         [](Inputs& in) { in.apiKeyRefused = true; in.localFallbackEnabled = false; }, Blocker::apiKeyRefused,
         "API key refused \u2014 check it in Settings", "works system-wide"},
        {"the saved key refused, Local fallback on: still the key to fix",
         [](Inputs& in) { in.apiKeyRefused = true; }, Blocker::apiKeyRefused,
         "API key refused \u2014 check it in Settings", "works system-wide"},
        {"a refusal says nothing through a proxy", [](Inputs& in) { in.usesProxy = true; in.apiKeyRefused = true; },
         Blocker::none, "Ready", "works system-wide"},
        {"a refused key before a held shortcut", [](Inputs& in) { in.apiKeyRefused = true; in.conflict = held(); },
         Blocker::apiKeyRefused, "API key refused \u2014 check it in Settings", "works system-wide"},
        {"another program holds the shortcut", [](Inputs& in) { in.conflict = held(); }, Blocker::shortcutHeld,
         "Another application uses Ctrl+Alt+K \u2014 shortcut won't work", "won't work: another application uses it"},
        {"a merely likely clash stops nothing", [](Inputs& in) { in.conflict = held(ConflictSeverity::likely); },
         Blocker::none, "Ready", "works system-wide"},
        {"no microphone comes first",
         [](Inputs& in) { in.microphoneMissing = true; in.apiKeySaved = false; in.conflict = held(); },
         Blocker::microphoneMissing, "Microphone permission needed", "can't dictate yet: microphone permission needed"},
        {"no key before a held shortcut",
         [](Inputs& in) { in.apiKeySaved = false; in.localFallbackEnabled = false; in.conflict = held(); },
         Blocker::noApiKey, "Add an API key or turn on Local fallback",
         "can't dictate yet: add an API key or turn on Local fallback"},
        {"no Accessibility", [](Inputs& in) { in.accessibilityMissing = true; }, Blocker::accessibilityMissing,
         "Accessibility permission needed", "won't work: accessibility permission needed"},
    };
    for (const Case& c : cases) {
        // The baseline is set before change runs, so a case can switch the key or the fallback
        // back off.
        Inputs in;
        in.apiKeySaved = true;
        in.localFallbackEnabled = true;
        c.change(in);
        const Readiness r = evaluate(in);
        EXPECT_EQ(r.blocker, c.blocker) << c.name;
        EXPECT_EQ(r.stateLine(), QString::fromUtf8(c.line)) << c.name;
        EXPECT_EQ(r.shortcutTipDetail(), QString::fromUtf8(c.aboutDetail)) << c.name;
        // ready() must hold exactly when the blocker is none. A refused key is therefore not
        // ready, even though its tip detail says it works.
        EXPECT_EQ(r.ready(), c.blocker == Blocker::none) << c.name;
    }
}

TEST(DictationReadiness, TheTooltipNamesTheShortcutOnlyWhenReady)
{
    // Only the key is set here, and that is enough for Ready.
    Inputs in;
    in.apiKeySaved = true;
    // When ready, the tooltip is the app name, " - ", the state line and the shortcut in
    // parentheses. When blocked, it is only the state line, and the shortcut appears there solely
    // because the held-shortcut line names it.
    EXPECT_EQ(evaluate(in).tooltip(QStringLiteral("Ctrl+Alt+K")), QStringLiteral("Orvane - Ready (Ctrl+Alt+K)"));
    in.conflict = held();
    EXPECT_EQ(evaluate(in).tooltip(QStringLiteral("Ctrl+Alt+K")),
              QStringLiteral("Orvane - Another application uses Ctrl+Alt+K \u2014 shortcut won't work"));
}

} // namespace
