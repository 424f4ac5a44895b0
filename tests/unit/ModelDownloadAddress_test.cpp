// Where the on-device model may come from: over TLS from anywhere, over plain
// HTTP only from this machine (tests, development). The same rule is asked
// of the first address and of every redirect.

#include "Core/OnDevice/WhisperModelStore.h"

#include <QUrl>

#include <gtest/gtest.h>

namespace {

TEST(ModelDownloadAddress, TlsFromAnywherePlainHttpOnlyFromThisMachine)
{
    const std::vector<std::pair<const char*, bool>> cases = {
        {"https://models.example/m.bin", true},
        {"http://127.0.0.1:8080/m.bin", true},
        {"http://localhost/m.bin", true},
        {"http://[::1]:9/m.bin", true},
        {"http://models.example/m.bin", false},
        {"http://127.0.0.1.example/m.bin", false},
        {"http://localhost.example/m.bin", false},
        {"file:///etc/passwd", false},
        {"ftp://127.0.0.1/m.bin", false},
        {"https:///m.bin", false},
        {"not an address", false},
    };
    for (const auto& [address, allowed] : cases)
        EXPECT_EQ(WhisperModelStore::isAllowedAddress(QUrl(QString::fromLatin1(address))), allowed) << address;
    EXPECT_EQ(WhisperModelStore::refusedAddressText(), QStringLiteral("The model download address must use HTTPS."));
}

} // namespace
