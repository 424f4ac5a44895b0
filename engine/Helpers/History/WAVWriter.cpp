#include "Helpers/History/WAVWriter.h"

#include <QtEndian>

namespace WAVWriter {
namespace {

void appendU32(QByteArray& out, quint32 value)
{
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}

void appendU16(QByteArray& out, quint16 value)
{
    char bytes[2];
    qToLittleEndian(value, bytes);
    out.append(bytes, 2);
}

} // namespace

bool fitsHeader(std::uint64_t dataSize, std::int64_t sampleRate)
{
    return dataSize <= kMaxDataSize && sampleRate >= 0 && sampleRate <= kMaxSampleRate;
}

std::optional<QByteArray> header(std::uint64_t dataSize, std::int64_t sampleRate)
{
    if (!fitsHeader(dataSize, sampleRate))
        return std::nullopt;
    QByteArray out;
    out.reserve(kHeaderSize);
    out.append("RIFF", 4);
    appendU32(out, static_cast<quint32>(dataSize + 36));
    out.append("WAVE", 4);
    out.append("fmt ", 4);
    appendU32(out, 16);
    appendU16(out, 1); // linear PCM
    appendU16(out, 1); // mono
    appendU32(out, static_cast<quint32>(sampleRate));
    appendU32(out, static_cast<quint32>(sampleRate * 2));
    appendU16(out, 2);
    appendU16(out, 16);
    out.append("data", 4);
    appendU32(out, static_cast<quint32>(dataSize));
    return out;
}

std::optional<QByteArray> addHeader(const QByteArray& samples, std::int64_t sampleRate)
{
    auto out = header(static_cast<std::uint64_t>(samples.size()), sampleRate);
    if (!out)
        return std::nullopt;
    out->reserve(kHeaderSize + samples.size());
    out->append(samples);
    return out;
}

std::optional<std::uint32_t> dataSizeOf(QByteArrayView header, std::int64_t sampleRate)
{
    if (header.size() != kHeaderSize)
        return std::nullopt;
    const auto dataSize = qFromLittleEndian<quint32>(header.data() + 40);
    const auto ours = WAVWriter::header(dataSize, sampleRate);
    if (!ours || QByteArrayView(*ours) != header)
        return std::nullopt;
    return dataSize;
}

} // namespace WAVWriter
