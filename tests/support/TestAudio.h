#pragma once
// WAV recordings made up for tests.

#include <QByteArray>
#include <QString>
#include <vector>

namespace TestAudio {
// 16-bit PCM WAV bytes.
QByteArray wav(const std::vector<qint16>& samples, int sampleRate = 16000, int channels = 1);
// A sine tone at 16 kHz.
std::vector<qint16> tone(double seconds, double hz = 440.0, double amplitude = 0.3);
bool writeWav(const QString& path, const std::vector<qint16>& samples, int sampleRate = 16000, int channels = 1);
// `text` spoken by espeak-ng as 16 kHz mono s16le (working files in `folder`); empty when the tools fail.
QByteArray spoken(const QString& text, const QString& folder);
} // namespace TestAudio
