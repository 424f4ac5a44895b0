// libgcrypt is already mapped in every Qt D-Bus process (libdbus brings
// libsystemd, which links it); it is still reached through its handle so the
// programs' start-up lists of libraries stay as they are.
#include "platform/linux/SecretStoreCrypto.h"

#include "platform/OnDemandLibrary.h"

#include <QMessageAuthenticationCode>
#include <QRandomGenerator>

#include <gcrypt.h>

#include <memory>
#include <vector>

namespace {
OnDemandLibrary gcryptLibrary("libgcrypt.so.20");
}

#define ORVANE_GCRY(name) ORVANE_ON_DEMAND(gcryptLibrary, name)
#define gcry_check_version(...) ORVANE_GCRY(gcry_check_version)(__VA_ARGS__)
#define gcry_control(...) ORVANE_GCRY(gcry_control)(__VA_ARGS__)
#define gcry_strerror(...) ORVANE_GCRY(gcry_strerror)(__VA_ARGS__)
#define gcry_mpi_new(...) ORVANE_GCRY(gcry_mpi_new)(__VA_ARGS__)
#define gcry_mpi_release(...) ORVANE_GCRY(gcry_mpi_release)(__VA_ARGS__)
#define gcry_mpi_scan(...) ORVANE_GCRY(gcry_mpi_scan)(__VA_ARGS__)
#define gcry_mpi_print(...) ORVANE_GCRY(gcry_mpi_print)(__VA_ARGS__)
#define gcry_mpi_powm(...) ORVANE_GCRY(gcry_mpi_powm)(__VA_ARGS__)
#define gcry_mpi_cmp(...) ORVANE_GCRY(gcry_mpi_cmp)(__VA_ARGS__)
#define gcry_mpi_cmp_ui(...) ORVANE_GCRY(gcry_mpi_cmp_ui)(__VA_ARGS__)
#define gcry_mpi_sub_ui(...) ORVANE_GCRY(gcry_mpi_sub_ui)(__VA_ARGS__)
#define gcry_cipher_open(...) ORVANE_GCRY(gcry_cipher_open)(__VA_ARGS__)
#define gcry_cipher_close(...) ORVANE_GCRY(gcry_cipher_close)(__VA_ARGS__)
#define gcry_cipher_setkey(...) ORVANE_GCRY(gcry_cipher_setkey)(__VA_ARGS__)
#define gcry_cipher_setiv(...) ORVANE_GCRY(gcry_cipher_setiv)(__VA_ARGS__)
#define gcry_cipher_encrypt(...) ORVANE_GCRY(gcry_cipher_encrypt)(__VA_ARGS__)
#define gcry_cipher_decrypt(...) ORVANE_GCRY(gcry_cipher_decrypt)(__VA_ARGS__)

namespace SecretStoreCrypto {

namespace {

constexpr int kPrimeBytes = 128;
constexpr int kKeyBytes = 16;
constexpr int kBlockBytes = 16;

// The 1024-bit MODP group of RFC 2409 (its "second Oakley group").
constexpr unsigned char kPrime[kPrimeBytes] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xC9, 0x0F, 0xDA, 0xA2, 0x21, 0x68, 0xC2, 0x34, 0xC4, 0xC6, 0x62,
    0x8B, 0x80, 0xDC, 0x1C, 0xD1, 0x29, 0x02, 0x4E, 0x08, 0x8A, 0x67, 0xCC, 0x74, 0x02, 0x0B, 0xBE, 0xA6, 0x3B, 0x13,
    0x9B, 0x22, 0x51, 0x4A, 0x08, 0x79, 0x8E, 0x34, 0x04, 0xDD, 0xEF, 0x95, 0x19, 0xB3, 0xCD, 0x3A, 0x43, 0x1B, 0x30,
    0x2B, 0x0A, 0x6D, 0xF2, 0x5F, 0x14, 0x37, 0x4F, 0xE1, 0x35, 0x6D, 0x6D, 0x51, 0xC2, 0x45, 0xE4, 0x85, 0xB5, 0x76,
    0x62, 0x5E, 0x7E, 0xC6, 0xF4, 0x4C, 0x42, 0xE9, 0xA6, 0x37, 0xED, 0x6B, 0x0B, 0xFF, 0x5C, 0xB6, 0xF4, 0x06, 0xB7,
    0xED, 0xEE, 0x38, 0x6B, 0xFB, 0x5A, 0x89, 0x9F, 0xA5, 0xAE, 0x9F, 0x24, 0x11, 0x7C, 0x4B, 0x1F, 0xE6, 0x49, 0x28,
    0x66, 0x51, 0xEC, 0xE6, 0x53, 0x81, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

const QString kLibraryMissing = QStringLiteral("libgcrypt could not be loaded (see the log); install libgcrypt20");

bool libraryUsable()
{
    static const bool usable = [] {
        if (!gcryptLibrary.hasAll({"gcry_check_version", "gcry_control", "gcry_strerror", "gcry_mpi_new",
                                   "gcry_mpi_release", "gcry_mpi_scan", "gcry_mpi_print", "gcry_mpi_powm", "gcry_mpi_cmp",
                                   "gcry_mpi_cmp_ui", "gcry_mpi_sub_ui", "gcry_cipher_open",
                                   "gcry_cipher_close", "gcry_cipher_setkey", "gcry_cipher_setiv", "gcry_cipher_encrypt",
                                   "gcry_cipher_decrypt"}))
            return false;
        // Another user in the process may have set the library up already: then it stays as it is.
        if (!gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P)) {
            if (!gcry_check_version(GCRYPT_VERSION))
                return false;
            // Nothing here asks for secure memory: without this it would warn on first use.
            gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
            gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
        }
        return true;
    }();
    return usable;
}

QString describe(gcry_error_t code)
{
    return QStringLiteral("libgcrypt: %1").arg(QString::fromUtf8(gcry_strerror(code)));
}

struct MpiRelease {
    void operator()(gcry_mpi_t mpi) const { gcry_mpi_release(mpi); }
};
using Mpi = std::unique_ptr<gcry_mpi, MpiRelease>;

Mpi scan(const QByteArray& bigEndian)
{
    gcry_mpi_t mpi = nullptr;
    if (gcry_mpi_scan(&mpi, GCRYMPI_FMT_USG, bigEndian.constData(), static_cast<size_t>(bigEndian.size()), nullptr))
        return nullptr;
    return Mpi(mpi);
}

// The group's prime as a number.
Mpi groupPrime()
{
    return scan(QByteArray(reinterpret_cast<const char*>(kPrime), kPrimeBytes));
}

// Big-endian, left-padded with zeros to `width` bytes (0: no padding).
QByteArray print(gcry_mpi_t mpi, int width)
{
    QByteArray bytes(kPrimeBytes, '\0');
    size_t written = 0;
    if (gcry_mpi_print(GCRYMPI_FMT_USG, reinterpret_cast<unsigned char*>(bytes.data()), static_cast<size_t>(bytes.size()),
                       &written, mpi))
        return QByteArray();
    bytes.truncate(static_cast<qsizetype>(written));
    if (bytes.size() < width)
        bytes.prepend(QByteArray(width - bytes.size(), '\0'));
    return bytes;
}

// base ^ exponent mod the group's prime, or null.
Mpi power(gcry_mpi_t base, const QByteArray& exponent)
{
    const Mpi prime = groupPrime();
    const Mpi power = scan(exponent);
    if (!prime || !power)
        return nullptr;
    Mpi result(gcry_mpi_new(0));
    gcry_mpi_powm(result.get(), base, power.get(), prime.get());
    return result;
}

struct CipherClose {
    void operator()(gcry_cipher_hd_t handle) const { gcry_cipher_close(handle); }
};
using Cipher = std::unique_ptr<gcry_cipher_handle, CipherClose>;

Cipher openCipher(const QByteArray& key, const QByteArray& iv, QString* error)
{
    if (key.size() != kKeyBytes || iv.size() != kBlockBytes) {
        *error = QStringLiteral("wrong key or IV length for AES-128-CBC");
        return nullptr;
    }
    gcry_cipher_hd_t raw = nullptr;
    if (const gcry_error_t code = gcry_cipher_open(&raw, GCRY_CIPHER_AES128, GCRY_CIPHER_MODE_CBC, 0)) {
        *error = describe(code);
        return nullptr;
    }
    Cipher cipher(raw);
    gcry_error_t code = gcry_cipher_setkey(raw, key.constData(), static_cast<size_t>(key.size()));
    if (!code)
        code = gcry_cipher_setiv(raw, iv.constData(), static_cast<size_t>(iv.size()));
    if (code) {
        *error = describe(code);
        return nullptr;
    }
    return cipher;
}

} // namespace

QByteArray randomBytes(int length)
{
    // The system generator: the kernel's entropy, never a seeded sequence.
    std::vector<quint32> words(static_cast<size_t>(length + 3) / 4);
    QRandomGenerator::system()->fillRange(words.data(), static_cast<qsizetype>(words.size()));
    return QByteArray(reinterpret_cast<const char*>(words.data()), length);
}

std::optional<KeyExchange> KeyExchange::start(QString* error)
{
    if (!libraryUsable()) {
        *error = kLibraryMissing;
        return std::nullopt;
    }
    KeyExchange exchange;
    // Below the prime (its top bit is set) and never zero.
    exchange.m_private = randomBytes(kPrimeBytes);
    exchange.m_private[0] = static_cast<char>((static_cast<unsigned char>(exchange.m_private[0]) & 0x7f) | 0x40);
    const Mpi two = scan(QByteArray(1, '\x02'));
    const Mpi result = two ? power(two.get(), exchange.m_private) : nullptr;
    if (!result) {
        *error = QStringLiteral("libgcrypt: the key exchange could not be computed");
        return std::nullopt;
    }
    exchange.m_public = print(result.get(), 0);
    return exchange;
}

std::optional<QByteArray> KeyExchange::sharedKey(const QByteArray& peerPublic, QString* error) const
{
    if (!libraryUsable()) {
        *error = kLibraryMissing;
        return std::nullopt;
    }
    const Mpi peer = scan(peerPublic);
    const Mpi prime = groupPrime();
    if (!peer || !prime || peerPublic.size() > kPrimeBytes) {
        *error = QStringLiteral("the service's public key is not a number of the group");
        return std::nullopt;
    }
    // 1 < peer < p - 1: anything else gives a secret everyone knows.
    Mpi largest(gcry_mpi_new(0));
    gcry_mpi_sub_ui(largest.get(), prime.get(), 1);
    if (gcry_mpi_cmp_ui(peer.get(), 1) <= 0 || gcry_mpi_cmp(peer.get(), largest.get()) >= 0) {
        *error = QStringLiteral("the service's public key is outside the group");
        return std::nullopt;
    }
    const Mpi secret = power(peer.get(), m_private);
    if (!secret) {
        *error = QStringLiteral("libgcrypt: the shared secret could not be computed");
        return std::nullopt;
    }
    // The shared secret enters the key derivation at the prime's full width.
    return hkdfSha256(print(secret.get(), kPrimeBytes), QByteArray(), kKeyBytes, error);
}

std::optional<QByteArray> hkdfSha256(const QByteArray& input, const QByteArray& info, int length, QString* error)
{
    constexpr int kHashBytes = 32;
    if (length < 0 || length > kHashBytes) {
        *error = QStringLiteral("HKDF output longer than one hash is not supported");
        return std::nullopt;
    }
    // Qt's HMAC: its code is in the programs already; libgcrypt's hashing would
    // add about 0.2 MB of pages to the engine for these two blocks.
    const auto hmac = [](const QByteArray& key, const QByteArray& message) {
        return QMessageAuthenticationCode::hash(message, key, QCryptographicHash::Sha256);
    };
    const QByteArray pseudoRandomKey = hmac(QByteArray(kHashBytes, '\0'), input);
    return hmac(pseudoRandomKey, info + QByteArray(1, '\x01')).left(length);
}

std::optional<QByteArray> encrypt(const QByteArray& key, const QByteArray& iv, const QByteArray& plain, QString* error)
{
    if (!libraryUsable()) {
        *error = kLibraryMissing;
        return std::nullopt;
    }
    const Cipher cipher = openCipher(key, iv, error);
    if (!cipher)
        return std::nullopt;
    const int pad = kBlockBytes - plain.size() % kBlockBytes; // 1..16: always some
    QByteArray data = plain + QByteArray(pad, static_cast<char>(pad));
    if (const gcry_error_t code = gcry_cipher_encrypt(cipher.get(), data.data(), static_cast<size_t>(data.size()), nullptr, 0)) {
        *error = describe(code);
        return std::nullopt;
    }
    return data;
}

std::optional<QByteArray> decrypt(const QByteArray& key, const QByteArray& iv, const QByteArray& cipherText, QString* error)
{
    if (!libraryUsable()) {
        *error = kLibraryMissing;
        return std::nullopt;
    }
    if (cipherText.isEmpty() || cipherText.size() % kBlockBytes != 0) {
        *error = QStringLiteral("the secret's ciphertext is not whole AES blocks");
        return std::nullopt;
    }
    const Cipher cipher = openCipher(key, iv, error);
    if (!cipher)
        return std::nullopt;
    QByteArray data = cipherText;
    if (const gcry_error_t code = gcry_cipher_decrypt(cipher.get(), data.data(), static_cast<size_t>(data.size()), nullptr, 0)) {
        *error = describe(code);
        return std::nullopt;
    }
    const int pad = static_cast<unsigned char>(data.back());
    bool padded = pad >= 1 && pad <= kBlockBytes;
    for (int i = 0; padded && i < pad; ++i)
        padded = static_cast<unsigned char>(data[data.size() - 1 - i]) == pad;
    if (!padded) {
        *error = QStringLiteral("the secret did not decrypt (wrong session key or damaged padding)");
        return std::nullopt;
    }
    data.chop(pad);
    return data;
}

} // namespace SecretStoreCrypto
