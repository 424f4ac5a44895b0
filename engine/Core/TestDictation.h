#pragma once
// The engine's side of the launcher's test dictation: the launcher arms it
// and reads its answers from the engine's settings file (written before the
// launcher hears of them over the session bus), and a safety stop ends a test
// recording nobody stops. Also the pre-warm of the transcription paths when
// the onboarding begins. The controller runs the recording itself.

#include "Core/DictationStream.h"
#include "Core/TranscriptionService.h"
#include "platform/Scheduler.h"
#include "platform/TaskGroup.h"

#include <QByteArray>
#include <QString>
#include <QVariantMap>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class AppSettings;

class TestDictation {
public:
    // Virtual time of the test recording's safety stop.
    static constexpr std::chrono::milliseconds kSafetyStop{20'000};

    struct Parts {
        AppSettings& settings;
        Scheduler& scheduler;
        // Runs the pre-warm; its owner waits for it.
        TaskGroup& tasks;
        TranscriptionService& batch;
        DictationStream& stream;
        // The pre-warm's speech sample (empty: the bundled one).
        std::function<std::optional<QByteArray>()> prewarmSample;
    };

    explicit TestDictation(Parts parts);
    TestDictation(const TestDictation&) = delete;
    TestDictation& operator=(const TestDictation&) = delete;

    // A test recording runs (or was asked for and has not started).
    bool isActive() const { return m_active; }
    void setActive(bool active) { m_active = active; }
    // Counts the launcher's armings of test mode: a late test result belongs to its own.
    void noteArmed() { ++m_armings; }
    quint64 armings() const { return m_armings; }

    // A test recording begins: the launcher hears of it.
    void begin();
    // The stream's committed transcripts go to the launcher as they come.
    void forwardRawTranscripts();
    // `safetyStop` runs once the test recording lasts too long.
    void armSafetyStop(std::function<void()> safetyStop);
    void cancelSafetyStop() { m_safetyStop.cancel(); }
    void announceStopped();
    // The test ended before its recording started.
    void answerNotStarted();
    void writeResult(const QString& text, const std::optional<QString>& raw);
    void prewarm();
    // Late callbacks (the stream's transcripts, the device token) do nothing from here on.
    void detach() { m_alive.reset(); }

private:
    void storeAndAnnounce(const QVariantMap& values, const QString& notice);

    Parts m_parts;
    bool m_active = false;
    quint64 m_armings = 0;
    ScopedTimer m_safetyStop;
    std::shared_ptr<TestDictation*> m_alive;
};
