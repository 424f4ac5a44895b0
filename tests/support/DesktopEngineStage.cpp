#include "support/DesktopEngineStage.h"

#include "Core/OnDevice/LocalTranscriptionService.h"
#include "Helpers/Settings/AppSettings.h"
#include "support/TestAudio.h"
#include "support/TinyWhisperModel.h"
#include "support/WaitUntil.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <iostream>

namespace {
const QString kMicConfirmed = QStringLiteral("[PIPE] ② Mic confirmed — recording in progress");

FakeProxy::Options passingUpgradesTo(quint16 port)
{
    FakeProxy::Options options;
    options.upgradePort = port;
    return options;
}
} // namespace

DesktopEngineStage::DesktopEngineStage(PrivateBus::Keyring keyring)
    : bus(PrivateBus::Accessibility::OnDemand, keyring)
    , proxy(passingUpgradesTo(stream.port()))
{
}

QString DesktopEngineStage::missingPart() const
{
    if (!xserver.isRunning())
        return QStringLiteral("Xvfb is not available");
    if (!PulseTestSource::serverAvailable())
        return QStringLiteral("no sound server (run inside scripts/desktop-session.sh)");
    return {};
}

::testing::AssertionResult DesktopEngineStage::ready(const QString& sentence)
{
    if (!bus.isRunning())
        return ::testing::AssertionFailure() << "the session bus is not running";
    if (!mic.isLoaded())
        return ::testing::AssertionFailure() << "the test microphone is not loaded";
    if (!keys.isOpen())
        return ::testing::AssertionFailure() << "the key injector has no display";
    if (!makeSpeech(sentence))
        return ::testing::AssertionFailure() << "espeak-ng and sox make the speech";
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult DesktopEngineStage::readyForCloudDictation(const QString& sentence, const QString& text)
{
    if (auto up = ready(sentence); !up)
        return up;
    if (!serveTranscript(text))
        return ::testing::AssertionFailure() << "the fake proxy did not start";
    writeDictationSettings();
    return ::testing::AssertionSuccess();
}

bool DesktopEngineStage::makeSpeech(const QString& sentence)
{
    spoken = TestAudio::spoken(sentence, dir.path());
    return spoken.size() > 16000 * 2;
}

FakeWebSocketServer::Script DesktopEngineStage::transcriptScript(const QString& text)
{
    FakeWebSocketServer::Script script;
    script.commitReplies = {QJsonDocument(QJsonObject{{QStringLiteral("type"), QStringLiteral("result")},
                                                      {QStringLiteral("text"), text},
                                                      {QStringLiteral("format"), QStringLiteral("plain")},
                                                      {QStringLiteral("provider"), QStringLiteral("fake")},
                                                      {QStringLiteral("fallback"), false}})
                                .toJson(QJsonDocument::Compact)};
    return script;
}

bool DesktopEngineStage::serveTranscript(const QString& text)
{
    stream.setScript(transcriptScript(text));
    proxy.setHandler([](const FakeRequest& r) {
        if (r.path == "/register-device")
            return FakeReply::json(R"({"token":"ovd_stage0123456789"})");
        return FakeReply::json("{}");
    });
    return proxy.start();
}

bool DesktopEngineStage::placeOnDeviceModel()
{
    return QDir().mkpath(LocalTranscriptionService::defaultDownloadBase())
        && TinyWhisperModel::write(QDir(LocalTranscriptionService::defaultDownloadBase()).filePath(QStringLiteral("ggml-small.bin")));
}

void DesktopEngineStage::writeDictationSettings()
{
    AppSettings& settings = AppSettings::shared();
    settings.setAudioInputDeviceUID(mic.name());
    settings.setChirpSoundEnabled(false);
    settings.setLlmFormattingEnabled(true);
    settings.setHoldToTalk(true);
    settings.setHoldToTalkKeyCode(61); // Right Alt
    settings.setDevMode(false);
    settings.setTranscriptionMode(TranscriptionMode::cloud);
    settings.defaults().synchronize();
}

void DesktopEngineStage::resetSettings()
{
    AppSettings& settings = AppSettings::shared();
    settings.setAudioInputDeviceUID(QString());
    settings.setHoldToTalk(false);
    settings.setDevMode(false);
    settings.setTranscriptionMode(TranscriptionMode::cloud);
}

bool DesktopEngineStage::startEngine(bool withProxy, const QProcessEnvironment& extra)
{
    QProcessEnvironment env = bus.environment();
    env.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(xserver.display()));
    if (withProxy) {
        env.insert(QStringLiteral("ORVANE_PROXY_BASE"), proxy.baseUrl());
    } else {
        env.remove(QStringLiteral("ORVANE_PROXY_BASE"));
        env.insert(QStringLiteral("ORVANE_OUTSIDE_SERVICE_BASE"), proxy.baseUrl());
    }
    env.insert(extra);
    engine = std::make_unique<EngineProcess>(env);
    return engine->start();
}

bool DesktopEngineStage::startEngineListening()
{
    QFile::remove(EngineProcess::debugLogPath());
    return startEngine() && EngineProcess::waitForLogLine(QStringLiteral("Hotkey listener started successfully"));
}

bool DesktopEngineStage::finish(bool failed)
{
    if (failed)
        std::cerr << EngineProcess::logMessages().join('\n').toStdString() << std::endl;
    const bool quit = !engine || engine->terminate();
    resetSettings();
    return quit;
}

bool DesktopEngineStage::dictate()
{
    constexpr int xAltL = 64, xSpace = 65;
    const int starts = recordingsConfirmed();
    keys.chord({xAltL}, xSpace);
    if (!waitForRecordingAfter(starts))
        return false;
    speakIntoRecording();
    keys.chord({xAltL}, xSpace);
    return true;
}

void DesktopEngineStage::speakIntoRecording()
{
    mic.play(spoken);
    waitUntil([&] { return mic.playedBy(std::chrono::steady_clock::now()) >= spoken.size(); }, speakingMs() + 30000);
    QTest::qWait(300); // the last words' way through the sound server
}

int DesktopEngineStage::logCount(const QString& line) { return int(EngineProcess::logMessages().count(line)); }

int DesktopEngineStage::recordingsConfirmed() { return logCount(kMicConfirmed); }

bool DesktopEngineStage::waitForRecordingAfter(int before, int timeoutMs)
{
    return waitUntil([&] { return recordingsConfirmed() > before; }, timeoutMs);
}
