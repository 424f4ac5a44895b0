/*
 * These tests check the 44-byte header WAVWriter builds for mono 16-bit PCM: its byte layout, the
 * sizes derived from data length and sample rate, and refusal with an empty optional when a 32-bit
 * field would overflow. addHeader returns the header followed by the unchanged samples.
 */
#include "Helpers/History/WAVWriter.h"

#include <QtEndian>
#include <gtest/gtest.h>

namespace {

// Read a little-endian field at a byte offset of the output.
quint32 u32(const QByteArray& b, int at) { return qFromLittleEndian<quint32>(b.constData() + at); }
quint16 u16(const QByteArray& b, int at) { return qFromLittleEndian<quint16>(b.constData() + at); }

TEST(WAVWriter, HeaderFieldsForOneSecondAt16kHz)
{
    QByteArray samples(32000, '\0');
    for (int i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<char>(i * 7);
    const auto wav = WAVWriter::addHeader(samples, 16000);
    ASSERT_TRUE(wav);
    ASSERT_EQ(wav->size(), 32044);
    EXPECT_EQ(wav->left(4), "RIFF");
    // RIFF size is data + 36: 32,000 + 36 = 32,036.
    EXPECT_EQ(u32(*wav, 4), 32036u);
    EXPECT_EQ(wav->mid(8, 8), "WAVEfmt ");
    // fmt chunk size 16, format 1 (PCM), 1 channel.
    EXPECT_EQ(u32(*wav, 16), 16u);
    EXPECT_EQ(u16(*wav, 20), 1u);
    EXPECT_EQ(u16(*wav, 22), 1u);
    EXPECT_EQ(u32(*wav, 24), 16000u);
    // Byte rate is rate × 2 bytes per sample: 16,000 × 2 = 32,000, with block align 2 and 16 bits
    // per sample.
    EXPECT_EQ(u32(*wav, 28), 32000u);
    EXPECT_EQ(u16(*wav, 32), 2u);
    EXPECT_EQ(u16(*wav, 34), 16u);
    EXPECT_EQ(wav->mid(36, 4), "data");
    EXPECT_EQ(u32(*wav, 40), 32000u);
    EXPECT_EQ(wav->mid(44), samples); // samples unchanged, no pad
}

TEST(WAVWriter, EmptyAndOddSizedData)
{
    const auto empty = WAVWriter::addHeader(QByteArray(), 16000);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->size(), 44);
    EXPECT_EQ(u32(*empty, 4), 36u);
    EXPECT_EQ(u32(*empty, 40), 0u);

    const auto odd = WAVWriter::addHeader(QByteArray(3, 'x'), 8000);
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->size(), 47); // no pad byte after an odd data size
    // At 8,000 Hz the byte rate is 8,000 × 2 = 16,000.
    EXPECT_EQ(u32(*odd, 28), 16000u);
}

TEST(WAVWriter, LimitsOfThe32BitFields)
{
    struct Case {
        std::uint64_t dataSize;
        std::int64_t rate;
        bool accepted;
    };
    // 4,294,967,259 + 36 = 4,294,967,295, the largest 32-bit value, so one more byte overflows the
    // RIFF size. A rate of 2,147,483,647 × 2 = 4,294,967,294 fits, 2,147,483,648 × 2 does not, and
    // negative rates are refused.
    const Case cases[] = {
        {4'294'967'259ULL, 16000, true},
        {4'294'967'260ULL, 16000, false},
        {0, 0, true},
        {0, 2'147'483'647LL, true},
        {0, 2'147'483'648LL, false},
        {0, -1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dataSize << " bytes at " << c.rate);
        const auto h = WAVWriter::header(c.dataSize, c.rate);
        ASSERT_EQ(h.has_value(), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(u32(*h, 4), static_cast<quint32>(c.dataSize + 36));
            EXPECT_EQ(u32(*h, 28), static_cast<quint32>(c.rate * 2));
        }
    }
    EXPECT_EQ(u32(*WAVWriter::header(4'294'967'259ULL, 16000), 4), 4'294'967'295u);
    EXPECT_FALSE(WAVWriter::addHeader(QByteArray(10, 'x'), -5));
}

} // namespace
