// Reading recordings for the on-device engine: 16 kHz 16-bit PCM only, stereo
// mixed down, chunks before the audio skipped, damaged files refused clearly.

#include "Core/OnDevice/WavSamples.h"
#include "support/TestAudio.h"

#include <QtEndian>
#include <gtest/gtest.h>

namespace {

TEST(WavSamplesTest, ReadsMonoAndMixesStereoDown)
{
    const WavSamples mono = WavSamples::parse(TestAudio::wav({0, 16384, -32768, 32767}));
    ASSERT_FALSE(mono.error);
    EXPECT_EQ(mono.samples, (std::vector<float>{0.0f, 0.5f, -1.0f, 32767.0f / 32768.0f}));

    const WavSamples stereo = WavSamples::parse(TestAudio::wav({16384, 0, -16384, -16384}, 16000, 2));
    ASSERT_FALSE(stereo.error);
    EXPECT_EQ(stereo.samples, (std::vector<float>{0.25f, -0.5f}));
}

TEST(WavSamplesTest, SkipsOtherChunksIncludingOddSizedOnes)
{
    QByteArray data = TestAudio::wav({100, 200});
    // Insert a 3-byte "LIST" chunk (padded to 4) between "fmt " and "data".
    const qsizetype dataAt = data.indexOf("data");
    QByteArray list("LIST");
    char len[4];
    qToLittleEndian<quint32>(3, len);
    list.append(len, 4).append("abc").append('\0');
    data.insert(dataAt, list);
    const WavSamples parsed = WavSamples::parse(data);
    ASSERT_FALSE(parsed.error);
    EXPECT_EQ(parsed.samples.size(), 2u);
}

TEST(WavSamplesTest, KeepsWhatACutShortRecordingHas)
{
    QByteArray data = TestAudio::wav({1, 2, 3, 4});
    data.chop(3); // half of the last sample and one more sample lost
    const WavSamples parsed = WavSamples::parse(data);
    ASSERT_FALSE(parsed.error);
    EXPECT_EQ(parsed.samples.size(), 2u);
}

TEST(WavSamplesTest, RefusesWhatTheEngineCannotUse)
{
    QByteArray eightBit = TestAudio::wav({1, 2});
    qToLittleEndian<quint16>(8, eightBit.data() + 34);
    QByteArray noData = TestAudio::wav({});
    noData.truncate(noData.indexOf("data"));
    const std::vector<std::pair<const char*, QByteArray>> cases = {
        {"empty", QByteArray()},
        {"not RIFF", QByteArray("hello world, not audio at all")},
        {"44.1 kHz", TestAudio::wav({1, 2}, 44100)},
        {"8-bit", eightBit},
        {"no data chunk", noData},
    };
    for (const auto& [what, bytes] : cases) {
        const WavSamples parsed = WavSamples::parse(bytes);
        EXPECT_TRUE(parsed.error) << what;
        EXPECT_TRUE(parsed.samples.empty()) << what;
    }
    EXPECT_TRUE(WavSamples::read(QStringLiteral("/nonexistent/rec.wav")).error);
}

} // namespace
