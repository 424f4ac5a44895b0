#include "TestAudio.h"

#include <QFile>
#include <QProcess>
#include <QtEndian>
#include <cmath>

namespace TestAudio {

QByteArray wav(const std::vector<qint16>& samples, int sampleRate, int channels)
{
    QByteArray out;
    auto u32 = [&](quint32 v) { char b[4]; qToLittleEndian(v, b); out.append(b, 4); };
    auto u16 = [&](quint16 v) { char b[2]; qToLittleEndian(v, b); out.append(b, 2); };
    const quint32 dataBytes = static_cast<quint32>(samples.size() * 2);
    out.append("RIFF");
    u32(36 + dataBytes);
    out.append("WAVEfmt ");
    u32(16);
    u16(1);
    u16(static_cast<quint16>(channels));
    u32(static_cast<quint32>(sampleRate));
    u32(static_cast<quint32>(sampleRate * channels * 2));
    u16(static_cast<quint16>(channels * 2));
    u16(16);
    out.append("data");
    u32(dataBytes);
    for (qint16 s : samples)
        u16(static_cast<quint16>(s));
    return out;
}

std::vector<qint16> tone(double seconds, double hz, double amplitude)
{
    const int count = static_cast<int>(seconds * 16000.0);
    std::vector<qint16> samples(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        samples[static_cast<size_t>(i)] =
            static_cast<qint16>(amplitude * 32767.0 * std::sin(2.0 * M_PI * hz * i / 16000.0));
    return samples;
}

bool writeWav(const QString& path, const std::vector<qint16>& samples, int sampleRate, int channels)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const QByteArray data = wav(samples, sampleRate, channels);
    return file.write(data) == data.size();
}

QByteArray spoken(const QString& text, const QString& folder)
{
    const QString wavPath = folder + QStringLiteral("/speech.wav");
    const QString rawPath = folder + QStringLiteral("/speech.raw");
    if (QProcess::execute(QStringLiteral("espeak-ng"), {QStringLiteral("-w"), wavPath, text}) != 0
        || QProcess::execute(QStringLiteral("sox"), {wavPath, QStringLiteral("-r"), QStringLiteral("16000"), QStringLiteral("-c"),
                                                     QStringLiteral("1"), QStringLiteral("-b"), QStringLiteral("16"),
                                                     QStringLiteral("-e"), QStringLiteral("signed-integer"),
                                                     QStringLiteral("-t"), QStringLiteral("raw"), rawPath}) != 0)
        return {};
    QFile file(rawPath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace TestAudio
