#pragma once
// What a test of the real engine program with a user at it stands on: an X
// server and a session bus of its own, the sound server's test microphone,
// spoken words, and the local fake proxy serving the upload calls and (passed
// through) the stream on one address. The engine shares the test's folders
// and settings file.

#include "support/EngineProcess.h"
#include "support/FakeProxy.h"
#include "support/FakeWebSocketServer.h"
#include "support/PrivateBus.h"
#include "support/PulseTestSource.h"
#include "support/XKeyInjector.h"
#include "support/XvfbServer.h"

#include <QByteArray>
#include <gtest/gtest.h>
#include <QString>
#include <QTemporaryDir>

#include <memory>

class DesktopEngineStage {
public:
    // `keyring`: Keyring::None leaves the Secret Service's name to a test's own program.
    explicit DesktopEngineStage(PrivateBus::Keyring keyring = PrivateBus::Keyring::Unlocked);

    // Empty when every part is up; else what is missing (the test skips).
    QString missingPart() const;
    // `sentence` spoken into `spoken`; false when espeak-ng or sox failed.
    bool makeSpeech(const QString& sentence);
    // The bus, the microphone and the key injector up, and `sentence` made into
    // speech: a test's first check once missingPart() is empty.
    ::testing::AssertionResult ready(const QString& sentence);
    // How long `spoken` takes at real pace, with a little room after it.
    int speakingMs() const { return int(spoken.size() / 32) + 300; }

    // A stream that answers each commit with `text` as its plain transcript.
    static FakeWebSocketServer::Script transcriptScript(const QString& text);
    // This stage's stream so, and the proxy (started) registering the device.
    bool serveTranscript(const QString& text);
    // The on-device model in place, so the start-up's preload fetches nothing.
    static bool placeOnDeviceModel();

    // ready(sentence), the stream and proxy serving `text` (serveTranscript())
    // and the dictation's settings written: a cloud dictation's whole stage.
    ::testing::AssertionResult readyForCloudDictation(const QString& sentence, const QString& text);
    // A dictation here records from the test microphone, without the chirp,
    // formatted, hold-to-talk on Right Alt, in the cloud, without developer mode.
    void writeDictationSettings();
    // Puts back the settings other tests in this process would notice.
    void resetSettings();

    // Starts `engine` on this stage's display and bus, pointed at the (started)
    // fake proxy; without a proxy (a build that names none) the fake serves the
    // user's-key route instead. `extra` is set in its environment last.
    bool startEngine(bool withProxy = true, const QProcessEnvironment& extra = {});
    // The same (with the proxy) with a fresh debug log, so each start's lines
    // stand on their own; true once the engine listens for its shortcut.
    bool startEngineListening();
    // The end of a test: the engine's log when it failed, the engine asked to
    // quit, the settings put back. False when the engine did not quit by itself.
    bool finish(bool failed);

    // The toggle shortcut (Alt+Space), `spoken` at real pace into the
    // microphone, the toggle again; false when the recording did not start.
    bool dictate();
    // `spoken` into the microphone of a recording already confirmed, waited
    // for until all of it went in (a recording slow to start under load
    // would otherwise miss words played from the press on).
    void speakIntoRecording();

    static int logCount(const QString& line);
    // The engine's "microphone confirmed" lines so far; waits for one more than `before`.
    static int recordingsConfirmed();
    static bool waitForRecordingAfter(int before, int timeoutMs = 10000);

    XvfbServer xserver;
    PrivateBus bus;
    PulseTestSource mic;
    XKeyInjector keys{xserver.display()};
    QTemporaryDir dir;
    QByteArray spoken;
    FakeWebSocketServer stream;
    FakeProxy proxy;
    std::unique_ptr<EngineProcess> engine;
};
