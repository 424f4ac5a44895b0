/*
 * Decodes a WAV byte buffer into 16 kHz mono floats. read() only loads the file and defers to
 * parse(). parse() walks the RIFF chunks from offset 12, takes the format from the 'fmt ' chunk
 * and converts the first 'data' chunk that follows it; other chunks are skipped.
 */
#include "Core/OnDevice/WavSamples.h"

#include <QFile>
#include <QtEndian>

namespace {
WavSamples failure(const QString& why) { return {{}, why}; }

quint32 u32(const char* p) { return qFromLittleEndian<quint32>(p); }
quint16 u16(const char* p) { return qFromLittleEndian<quint16>(p); }
} // namespace

WavSamples WavSamples::read(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return failure(QStringLiteral("The recording could not be read."));
    return parse(file.readAll());
}

WavSamples WavSamples::parse(const QByteArray& data)
{
    const QString notWav = QStringLiteral("The recording is not a readable WAV file.");
    // Bytes 0–3 must read RIFF and bytes 8–11 WAVE. The RIFF size field at offset 4 is not
    // checked.
    if (data.size() < 12 || !data.startsWith("RIFF") || data.mid(8, 4) != "WAVE")
        return failure(notWav);

    int channels = 0;
    bool haveFormat = false;
    qsizetype pos = 12;
    // Each chunk is an 8-byte header (a tag and a little-endian length) followed by its body. The
    // loop needs the whole header inside the buffer.
    while (pos + 8 <= data.size()) {
        const char* chunk = data.constData() + pos;
        const quint32 length = u32(chunk + 4);
        const qsizetype bodyStart = pos + 8;
        const qsizetype available = data.size() - bodyStart;
        if (chunk[0] == 'f' && chunk[1] == 'm' && chunk[2] == 't' && chunk[3] == ' ') {
            if (length < 16 || available < 16)
                return failure(notWav);
            const char* fmt = data.constData() + bodyStart;
            const quint16 format = u16(fmt);
            channels = u16(fmt + 2);
            const quint32 rate = u32(fmt + 4);
            const quint16 bits = u16(fmt + 14);
            // Only PCM (format 1), 16-bit, one or two channels at 16000 Hz pass; nothing is
            // resampled.
            if (format != 1 || bits != 16 || channels < 1 || channels > 2 || rate != kSampleRate)
                return failure(QStringLiteral("The recording is not 16 kHz 16-bit PCM audio."));
            haveFormat = true;
        } else if (chunk[0] == 'd' && chunk[1] == 'a' && chunk[2] == 't' && chunk[3] == 'a') {
            if (!haveFormat)
                return failure(notWav);
            // A recording cut short keeps what it has.
            const qsizetype bytes = std::min<qsizetype>(length, available);
            // Partial trailing frames are dropped: 10 bytes of stereo make 2 full 4-byte frames.
            const qsizetype frames = bytes / (2 * channels);
            WavSamples out;
            out.samples.resize(static_cast<size_t>(frames));
            const char* pcm = data.constData() + bodyStart;
            for (qsizetype i = 0; i < frames; ++i) {
                float sum = 0.0f;
                for (int c = 0; c < channels; ++c)
                    sum += static_cast<float>(qFromLittleEndian<qint16>(pcm + (i * channels + c) * 2)) / 32768.0f;
                // Each int16 is scaled into [-1, 1) by 32768, and the channels are averaged. For
                // example, left 16384 and right -16384 give 0.
                out.samples[static_cast<size_t>(i)] = sum / static_cast<float>(channels);
            }
            return out;
        }
        // A body of odd length is followed by one pad byte, as RIFF lays chunks out.
        pos = bodyStart + length + (length & 1);
    }
    // Running out of chunks before reaching a data chunk leaves no audio.
    return failure(notWav);
}
