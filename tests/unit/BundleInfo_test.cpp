// Reading a bundle's Info.plist: string values of the top dictionary only.

#include "Shared/BundleInfo.h"

#include <gtest/gtest.h>

namespace {

// Wraps the given key and value markup in the XML header, the doctype, and a plist with a single
// root dict. Each test then writes only its keys.
QByteArray plist(const QByteArray& dict)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\"><dict>" + dict + "</dict></plist>\n";
}

// The nested dict names CFBundleName "Inner" before the top-level entry, yet the top-level value
// is the one returned, so nested dicts are skipped. A boolean or an integer value reads as null,
// the same as a missing key.
TEST(BundleInfo, ReadsStringValuesAndPassesOverOtherTypes)
{
    const auto info = BundleInfo::parse(plist("<key>CFBundleIdentifier</key><string>com.kestrelworks.orvane.engine</string>"
                                              "<key>Nested</key><dict><key>CFBundleName</key><string>Inner</string></dict>"
                                              "<key>LSUIElement</key><true/>"
                                              "<key>Count</key><integer>3</integer>"
                                              "<key>CFBundleName</key><string>OrvaneEngine</string>"));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->identifier(), QStringLiteral("com.kestrelworks.orvane.engine"));
    EXPECT_EQ(info->string(QStringLiteral("CFBundleName")), QStringLiteral("OrvaneEngine"));
    EXPECT_TRUE(info->string(QStringLiteral("LSUIElement")).isNull());
    EXPECT_TRUE(info->string(QStringLiteral("Count")).isNull());
    EXPECT_TRUE(info->string(QStringLiteral("Missing")).isNull());
}

TEST(BundleInfo, RefusesWhatIsNoPropertyListDictionary)
{
    // Refused inputs are: no bytes, text that is not XML, a plist whose root is an array, a root
    // element that is not plist, and a string left unclosed.
    for (const QByteArray& bad : {QByteArray(), QByteArray("not xml at all"), QByteArray("<plist><array/></plist>"),
                                  QByteArray("<html><dict/></html>"),
                                  QByteArray("<plist><dict><key>a</key><string>unterminated</dict></plist>")})
        EXPECT_FALSE(BundleInfo::parse(bad)) << bad.toStdString();
    // Reading a bundle path that does not exist also yields nothing.
    EXPECT_FALSE(BundleInfo::read(QStringLiteral("/nonexistent/Orvane.app")));
    // A plist with an empty dict is still accepted, and its identifier comes back empty.
    const auto empty = BundleInfo::parse(plist(""));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->identifier().isEmpty());
}

} // namespace
