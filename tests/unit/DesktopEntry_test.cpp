// Exec values of desktop entries: arguments quoted by the Desktop Entry rules.

#include "platform/DesktopEntry.h"

#include <gtest/gtest.h>

namespace {

// Each case pairs one argument with the Exec text expected for it, and the cases together pin down
// the rules. An argument with no reserved character stays bare, and "%" is always doubled, even
// when bare. Spaces, quotes, "$", backticks, backslashes, ";", "|", "&", "'", line breaks and the
// empty string all force double quotes.
TEST(DesktopEntry, QuotesArgumentsWithReservedCharacters)
{
    const struct {
        const char* argument;
        // Inside the quotes, a reserved character gets a backslash, and the string escaping then
        // doubles that backslash. So `a"b` becomes `a\\"b`, one backslash becomes four, and a line
        // break becomes backslash-n.
        const char* exec; // as written in the file
    } cases[] = {
        {"/home/ann/.local/opt/Orvane.app/Contents/MacOS/Orvane", "/home/ann/.local/opt/Orvane.app/Contents/MacOS/Orvane"},
        {"/home/ann/My Apps/Orvane", "\"/home/ann/My Apps/Orvane\""},
        {"/opt/a\"b", "\"/opt/a\\\\\"b\""},
        {"/opt/$HOME/`x`", "\"/opt/\\\\$HOME/\\\\`x\\\\`\""},
        {"/opt/back\\slash", "\"/opt/back\\\\\\\\slash\""},
        {"/opt/100%", "/opt/100%%"},
        {"/opt/50% off", "\"/opt/50%% off\""},
        {"/opt/it's", "\"/opt/it's\""},
        {"/opt/a;b|c&d", "\"/opt/a;b|c&d\""},
        {"/opt/new\nline", "\"/opt/new\\nline\""},
        {"", "\"\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DesktopEntry::execValue({QString::fromUtf8(c.argument)}), QString::fromUtf8(c.exec)) << c.argument;
    // Each argument is quoted on its own, and the arguments are joined by one space, so only "two
    // words" gets quotes.
    EXPECT_EQ(DesktopEntry::execValue({QStringLiteral("/bin/x"), QStringLiteral("two words")}),
              QStringLiteral("/bin/x \"two words\""));
}

} // namespace
