#pragma once
// The encryption of secrets on their way over the bus: a 1024-bit
// Diffie-Hellman exchange (the MODP group of RFC 2409, generator 2), HKDF-SHA256
// without salt or info to a 16-byte key, and AES-128-CBC with PKCS#7 padding.
// The arithmetic and cipher are libgcrypt's, mapped on first use; the HMAC is Qt's.

#include <QByteArray>
#include <QString>

#include <optional>

namespace SecretStoreCrypto {

// The client's half of one key exchange.
class KeyExchange {
public:
    // A fresh private key and its public value; nothing when libgcrypt is unusable.
    static std::optional<KeyExchange> start(QString* error);

    // Big-endian, without leading zeros, as the service takes it.
    const QByteArray& publicKey() const { return m_public; }
    // The 16-byte AES key shared with the holder of `peerPublic`.
    std::optional<QByteArray> sharedKey(const QByteArray& peerPublic, QString* error) const;

private:
    QByteArray m_private;
    QByteArray m_public;
};

// HKDF-SHA256 (no salt: a zero key of hash length) to `length` bytes, at most 32.
std::optional<QByteArray> hkdfSha256(const QByteArray& input, const QByteArray& info, int length, QString* error);

// AES-128-CBC with PKCS#7 padding; `iv` is 16 bytes.
std::optional<QByteArray> encrypt(const QByteArray& key, const QByteArray& iv, const QByteArray& plain, QString* error);
// Nothing (and the reason) for a wrong key, IV or padding.
std::optional<QByteArray> decrypt(const QByteArray& key, const QByteArray& iv, const QByteArray& cipher, QString* error);

// `length` bytes from the system's random source.
QByteArray randomBytes(int length);

} // namespace SecretStoreCrypto
