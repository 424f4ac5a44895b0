// The line shown when the on-device model saved a dictation the cloud failed:
// it names the reason, short enough for the message card.

#include "UI/FallbackNotice.h"

#include <gtest/gtest.h>

TEST(FallbackNotice, NamesTheCloudsFailureInOneShortLine)
{
    const struct {
        const char* token;
        const char* line;
    } cases[] = {
        {"network", "No connection to the cloud \u2014 transcribed on this device"},
        {"timeout", "Cloud timed out \u2014 transcribed on this device"},
        {"rate_limit", "Cloud limit reached \u2014 transcribed on this device"},
        {"unauthorized", "API key refused \u2014 transcribed on this device"},
        {"error", "Cloud failed \u2014 transcribed on this device"},
        {"", "Cloud failed \u2014 transcribed on this device"},
    };
    for (const auto& c : cases) {
        const QString line = fallbackNotice(QString::fromLatin1(c.token));
        EXPECT_EQ(line, QString::fromUtf8(c.line)) << c.token;
        EXPECT_LE(line.size(), 60) << "two lines of the 320-point card at most";
    }
}
