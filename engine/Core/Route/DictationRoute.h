#pragma once
// Which route a recording takes (the proxy's stream and upload, or the
// on-device model), the upload client's set-up from the settings, and the
// opening of the stream that carries the audio while the user speaks
// (the queue and its flush are in StreamHandOff).

#include "Core/Common/TranscriptionRules.h"
#include "Core/Recording/DictationRecorder.h"
#include "Core/Stream/DictationStream.h"
#include "Core/Stream/StreamHandOff.h"
#include "Core/Upload/TranscriptionService.h"
#include "Shared/LivenessToken.h"
#include "platform/WindowSystem.h"

#include <QString>
#include <functional>
#include <memory>
#include <optional>

class AppSettings;
class DeviceIdentifier;
class DeviceTokenManager;

class DictationRoute {
public:
    using Route = TranscriptionRules::ResolvedTranscriptionMode;

    // The proxy's credentials: the machine's identifier and its device token
    // (built at its first use, at once: it reads the keychain on a thread of its own).
    struct Device {
        DeviceIdentifier& identifier;
        std::function<DeviceTokenManager&()> tokens;
    };

    DictationRoute(AppSettings& settings, DictationRecorder& recorder, DictationStream& stream,
                   TranscriptionService& upload, StreamHandOff& handOff, Device device);
    DictationRoute(const DictationRoute&) = delete;
    DictationRoute& operator=(const DictationRoute&) = delete;

    Route resolve() const;
    void configureUpload();
    // Starts the recorder and, on the cloud route, warms the upload's
    // connection and opens the stream for it.
    void startAudioAndStream(const QString& logPrefix, const std::optional<FrontmostApplication>& target);
    // Late callbacks (the device token, the capture thread, the stream) do nothing from here on.
    void detach() { m_alive.end(); }

private:
    void connectStream(const QString& logPrefix, quint64 generation, const QString& language,
                       const std::optional<FrontmostApplication>& target);

    AppSettings& m_settings;
    DictationRecorder& m_recorder;
    DictationStream& m_stream;
    TranscriptionService& m_upload;
    StreamHandOff& m_handOff;
    Device m_device;
    LivenessToken m_alive;
};
