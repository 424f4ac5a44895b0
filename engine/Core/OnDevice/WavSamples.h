#pragma once
// Reads a 16-bit PCM WAV recording into the float samples the speech engine
// takes (16 kHz mono; stereo is mixed down).

#include <QString>
#include <optional>
#include <vector>

struct WavSamples {
    static constexpr int kSampleRate = 16000;

    std::vector<float> samples;
    std::optional<QString> error;

    static WavSamples read(const QString& path);
    static WavSamples parse(const QByteArray& data);
};
