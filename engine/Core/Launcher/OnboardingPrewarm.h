#pragma once
// The pre-warm the engine runs when the launcher's onboarding begins: it opens
// the stream once and sends the bundled speech sample through the upload
// upload and the formatting call, so the onboarding's test dictation does not
// pay for cold connections. Runs on a worker thread; failures only log.

#include "Core/Stream/DictationStream.h"
#include "Core/Upload/TranscriptionService.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>

class DeviceIdentifier;
class DeviceTokenManager;

class OnboardingPrewarm {
public:
    // The bundle's "prewarm-sample" WAV; none when missing or unreadable.
    using SampleLoader = std::function<std::optional<QByteArray>()>;
    static std::optional<QByteArray> bundledSample();

    // `language`: the stored one (empty: English). The stream opens with the
    // device's token and identifier, as a recording's does.
    OnboardingPrewarm(TranscriptionService& upload, DictationStream& stream, SampleLoader sample, QString language,
                      DeviceTokenManager& deviceToken, DeviceIdentifier& deviceIdentifier);

    // Both halves inside one pipeline of the upload client.
    void run();
    void prewarmRealtime();
    void prewarmGroqBatch();

private:
    TranscriptionService& m_upload;
    DictationStream& m_stream;
    SampleLoader m_sample;
    QString m_language;
    DeviceTokenManager& m_deviceToken;
    DeviceIdentifier& m_deviceIdentifier;
};
