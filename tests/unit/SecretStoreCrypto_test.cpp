// The session encryption of secrets on the bus, against published answers
// (RFC 5869's HKDF case without salt or info, SP 800-38A's AES-128-CBC) and
// between two ends of one key exchange.

#include "platform/linux/SecretStoreCrypto.h"

#include <gtest/gtest.h>

namespace {

using namespace SecretStoreCrypto;

// Turns the hex text of the expected values into raw bytes, so each case can be compared with what
// the code under test returns.
QByteArray hex(const char* text)
{
    return QByteArray::fromHex(text);
}

TEST(SecretStoreCryptoTest, HkdfWithoutSaltOrInfoGivesThePublishedKey)
{
    QString error;
    // The input key material is 22 bytes of 0x0b, with an empty salt and no info, and 32 bytes of
    // output are asked for.
    const std::optional<QByteArray> key = hkdfSha256(QByteArray(22, '\x0b'), QByteArray(), 32, &error);
    ASSERT_TRUE(key) << error.toStdString();
    EXPECT_EQ(key->toHex(), QByteArray("8d1c9ddb00041a44e04a0325c612a203b8a11f5c5ee1879ec3454e5f3c738d2d"));
    // The same derivation asked for only 16 bytes must give the first 16 bytes of the 32-byte
    // result, because HKDF produces its output blocks in order; 16 bytes is also the key size the
    // AES-128 tests below use.
    const std::optional<QByteArray> aesKey = hkdfSha256(QByteArray(22, '\x0b'), QByteArray(), 16, &error);
    ASSERT_TRUE(aesKey);
    EXPECT_EQ(aesKey->toHex(), QByteArray("8d1c9ddb00041a44e04a0325c612a203"));
}

TEST(SecretStoreCryptoTest, AesCbcMatchesThePublishedBlockAndPadsAWholeBlock)
{
    const QByteArray key = hex("2b7e151628aed2a6abf7158809cf4f3c");
    const QByteArray iv = hex("000102030405060708090a0b0c0d0e0f");
    QString error;
    const std::optional<QByteArray> sealed = encrypt(key, iv, hex("6bc1bee22e409f96e93d7e117393172a"), &error);
    ASSERT_TRUE(sealed) << error.toStdString();
    // A whole block of plain text gets a whole block of padding after it.
    ASSERT_EQ(sealed->size(), 32);
    // Only the first block is compared with the published cipher text; the second block is the
    // encrypted padding, which depends on the first block through CBC chaining.
    EXPECT_EQ(sealed->left(16).toHex(), QByteArray("7649abac8119b246cee98e9b12e9197d"));
    // Decrypting both blocks must strip the padding block and give back exactly the 16 plain
    // bytes.
    EXPECT_EQ(decrypt(key, iv, *sealed, &error), std::optional<QByteArray>(hex("6bc1bee22e409f96e93d7e117393172a")));
}

TEST(SecretStoreCryptoTest, EveryLengthComesBackAsItWent)
{
    // Key and iv are fresh random bytes on each run, so this checks the round trip rather than any
    // fixed answer.
    const QByteArray key = randomBytes(16);
    const QByteArray iv = randomBytes(16);
    // The lengths sit on and around block boundaries, including zero.
    for (const int length : {0, 1, 15, 16, 17, 31, 32, 100}) {
        const QByteArray plain = randomBytes(length);
        QString error;
        const std::optional<QByteArray> sealed = encrypt(key, iv, plain, &error);
        ASSERT_TRUE(sealed) << length << error.toStdString();
        // Padding always adds between 1 and 16 bytes, so 0 and 15 give 16, 16, 17 and 31 give 32,
        // 32 gives 48, and 100 gives (6 + 1) * 16 = 112.
        EXPECT_EQ(sealed->size(), (length / 16 + 1) * 16) << length;
        EXPECT_EQ(decrypt(key, iv, *sealed, &error), std::optional<QByteArray>(plain)) << length << error.toStdString();
    }
}

TEST(SecretStoreCryptoTest, WhatDoesNotDecryptIsRefusedWithAReason)
{
    const QByteArray key = hex("2b7e151628aed2a6abf7158809cf4f3c");
    const QByteArray iv = hex("000102030405060708090a0b0c0d0e0f");
    QString error;
    const QByteArray sealed = *encrypt(key, iv, "ovd_token", &error);
    QByteArray otherKey = key;
    // Flipping the lowest bit of the first byte gives a key one bit away from the right one.
    otherKey[0] = static_cast<char>(otherKey[0] ^ 0x01);
    // A plain text whose last byte (1) is a valid padding of its own.
    const QByteArray badPadding = encrypt(key, iv, QByteArray(15, 'x') + QByteArray(1, '\x00'), &error)->left(16);
    // The badPadding case keeps only the first block of an encryption whose plain text ends in a
    // zero byte, so it decrypts with no padding block after it and its last byte is 0, which no
    // padding length can be. The 8-byte key and iv cases have the wrong size for AES-128.
    const struct {
        const char* what;
        QByteArray key;
        QByteArray iv;
        QByteArray cipher;
    } cases[] = {
        {"other key", otherKey, iv, sealed},
        {"not whole blocks", key, iv, sealed.left(15)},
        {"empty", key, iv, QByteArray()},
        {"padding byte zero", key, iv, badPadding},
        {"short key", key.left(8), iv, sealed},
        {"short iv", key, iv.left(8), sealed},
    };
    for (const auto& each : cases) {
        QString reason;
        // Each refusal must also fill in a reason, so a caller can report why the secret could not
        // be opened.
        EXPECT_EQ(decrypt(each.key, each.iv, each.cipher, &reason), std::nullopt) << each.what;
        EXPECT_FALSE(reason.isEmpty()) << each.what;
    }
}

TEST(SecretStoreCryptoTest, BothEndsOfAnExchangeDeriveTheSameKey)
{
    QString error;
    // Two independent starts stand for the two ends of the bus session.
    const std::optional<KeyExchange> ours = KeyExchange::start(&error);
    const std::optional<KeyExchange> theirs = KeyExchange::start(&error);
    ASSERT_TRUE(ours && theirs) << error.toStdString();
    EXPECT_LE(ours->publicKey().size(), 128);
    // Each start picks its own private value, so the two public keys differ.
    EXPECT_NE(ours->publicKey(), theirs->publicKey());
    // Each side combines its own private value with the other side's public key; both must reach
    // the same 16-byte key.
    const std::optional<QByteArray> key = ours->sharedKey(theirs->publicKey(), &error);
    ASSERT_TRUE(key) << error.toStdString();
    EXPECT_EQ(key->size(), 16);
    EXPECT_EQ(theirs->sharedKey(ours->publicKey(), &error), key);
}

TEST(SecretStoreCryptoTest, APeerValueOutsideTheGroupIsRefused)
{
    const QByteArray prime = hex("FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A08798E3404DD"
                                 "EF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7ED"
                                 "EE386BFB5A899FA5AE9F24117C4B1FE649286651ECE65381FFFFFFFFFFFFFFFF");
    // The prime's last byte is 0xff, so writing 0xfe there gives p - 1 with no borrow into the
    // bytes before it.
    QByteArray primeLessOne = prime;
    primeLessOne[primeLessOne.size() - 1] = '\xfe';
    QString error;
    const std::optional<KeyExchange> ours = KeyExchange::start(&error);
    ASSERT_TRUE(ours) << error.toStdString();
    const struct {
        const char* what;
        QByteArray peer;
    } cases[] = {
        {"zero", hex("00")},
        {"one", hex("01")},
        {"p - 1", primeLessOne},
        {"p", prime},
        {"longer than the prime", QByteArray(1, '\x01') + prime},
    };
    // Zero, one, p - 1, p and any value longer than the prime are all outside the range a peer may
    // send, and every one must be refused with a reason.
    for (const auto& each : cases) {
        QString reason;
        EXPECT_EQ(ours->sharedKey(each.peer, &reason), std::nullopt) << each.what;
        EXPECT_FALSE(reason.isEmpty()) << each.what;
    }
    // The value 2, just above the refused small values, is accepted. This shows the refusals come
    // from the range check and not from every short input.
    EXPECT_TRUE(ours->sharedKey(hex("02"), &error)) << error.toStdString();
}

} // namespace
