// What a failed dictation tells the user, by how the cloud failed and how the
// on-device model answered its second chance.

#include "Core/Common/TranscriptionFailure.h"
#include "Core/Route/RouteFailure.h"

#include <gtest/gtest.h>

namespace {

using Attempt = RouteSteps::OnDeviceAttempt;

// Builds what the user sees: a non-empty message about the on-device model wins, and only an empty
// one lets the cloud error be classified into its own message.
QString shown(const QString& cloudError, Attempt attempt, const QString& download)
{
    const QString model = RouteFailure::modelMessage(attempt, download);
    // The classification always gets true and a default VPNStatus, so those two arguments never
    // vary across the cases below.
    return model.isEmpty() ? TranscriptionFailureReason::classify(cloudError).userFacingMessage(true, VPNStatus{}) : model;
}

TEST(RouteFailureMessage, AModelStillOnItsWayIsNamedWhateverTheCloudSaid)
{
    const QString loading = QStringLiteral("Local model is still loading - try again in a moment");
    const QString downloading = QStringLiteral("On-device model still downloading \u2014 42 %");
    const QString downloadFailed = QStringLiteral("On-device model download failed: HTTP 404");
    struct Cloud {
        const char* error;
        const char* ownMessage;
    };
    // Each raw cloud error is paired with the message it produces when the on-device side adds
    // nothing.
    const Cloud clouds[] = {
        {"The Internet connection appears to be offline.", "Connection failed - check your internet"},
        {"The request timed out.", "Transcription timed out - try again"},
        {"Transcription failed: HTTP 429: {\"tier\":\"hour\"}", "Hourly limit reached - retry in an hour"},
        {"Transcription failed: HTTP 401: nope", "Authentication error \u2014 restart Orvane"},
        {"Transcription failed: HTTP 500: upstream down", "Transcription failed - try again"},
    };
    struct Local {
        const char* name;
        Attempt attempt;
        QString download;
        QString message; // empty: the cloud's own
    };
    // Expected outcomes: notAsked keeps the cloud message even while a download is under way,
    // stillLoading names the download progress when there is one and otherwise the loading text,
    // and failed names only a failed download.
    const Local locals[] = {
        {"fallback off", Attempt::notAsked, QString(), QString()},
        {"fallback off while the model downloads", Attempt::notAsked, downloading, QString()},
        {"the model still loading", Attempt::stillLoading, QString(), loading},
        {"the model still downloading", Attempt::stillLoading, downloading, downloading},
        {"the model's download failed", Attempt::failed, downloadFailed, downloadFailed},
        {"the model failed on its own", Attempt::failed, QString(), QString()},
    };
    // Every cloud error is crossed with every on-device outcome, giving 5 × 6 = 30 checks. For
    // example, "The request timed out." with "the model still loading" expects the loading text
    // instead of the timeout message.
    for (const Cloud& cloud : clouds) {
        for (const Local& local : locals) {
            const QString expected = local.message.isEmpty() ? QString::fromUtf8(cloud.ownMessage) : local.message;
            EXPECT_EQ(shown(QString::fromUtf8(cloud.error), local.attempt, local.download), expected)
                << cloud.error << " / " << local.name;
        }
    }
}

} // namespace
