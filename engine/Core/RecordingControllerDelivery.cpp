// The controller's side of the pipeline after a recording: the hand-over of
// the recorder's audio, the silence check, the start of the dictation's
// pipeline with everything it uses, and the application of its outcome on the
// main thread (delivery and paste, no speech, failure, the test's answer) or
// its drop (cancel).

#include "Core/RecordingController.h"

#include "Core/DictationOutcome.h"
#include "Core/DictationPipeline.h"
#include "Core/LocalTranscriptionService.h"
#include "Core/RecordingFeedback.h"
#include "Core/TextInserter.h"
#include "Helpers/AppSettings.h"
#include "Helpers/ClipboardHistory.h"
#include "Helpers/DebugLog.h"
#include "Helpers/MetricsStore.h"
#include "Helpers/OrvaneAnalytics.h"
#include "Helpers/UsageTracker.h"
#include "Helpers/WAVWriter.h"

#include <QUuid>
#include <variant>

void RecordingController::audioRecorderDidStopRecording(const QByteArray& audioData)
{
    if (!takesHandOver()) {
        debugLog(QStringLiteral("[PIPE] Audio of an ended recording arrived late — ignored"));
        return;
    }
    m_microphoneCheck.cancel();
    if (m_recordingStartMs)
        m_lastRecordingDuration = double(scheduler().monotonicMs() - *m_recordingStartMs) / 1000.0;
    m_recordingStartMs.reset();
    const qint64 bytes = audioData.size();
    m_lastAudioSizeBytes = bytes;
    OrvaneAnalytics::recordingCompleted(m_lastRecordingDuration.value_or(0), bytes);
    debugLog(QStringLiteral("[PIPE] ④ Audio data ready — %1 bytes, peak level: %2, duration: %3s")
                 .arg(bytes)
                 .arg(double(m_peakAudioLevel), 0, 'f', 4)
                 .arg(m_lastRecordingDuration.value_or(0), 0, 'f', 1));

    // The proxy starts on the transcript while the recording is written below.
    if (!m_pendingTestMode && !TranscriptionRules::isTooQuiet(m_peakAudioLevel))
        m_handOff.commitEarly();

    const QString entryId = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const QByteArray wav = WAVWriter::addHeader(audioData, 16000).value_or(QByteArray());
    // Every recording is saved, before any check.
    const std::optional<QString> savedFilename = m_history.saveRecordingData(wav, entryId);
    const bool test = std::exchange(m_pendingTestMode, false);

    // A test never enters the history: its recording is not kept, whatever the retention.
    if (test && savedFilename)
        m_history.deleteUnreferencedRecording(*savedFilename);

    if (handleSilentRecording(bytes)) {
        m_handOff.endStream();
        m_transcriptionService->endPipeline();
        if (test)
            writeTestResult(TranscriptionRules::silentTestResult(bytes, m_lastRecordingDuration, m_recorder->activeDeviceName()),
                            std::nullopt);
        else
            forgetUnreferencedRecording(savedFilename);
        return;
    }
    if (test) {
        startPipeline(wav, entryId, std::nullopt, true);
        return;
    }
    debugLog(QStringLiteral("[PIPE] ⑤ Starting transcription pipeline (realtime=%1)...")
                 .arg(isRealtimeActive() ? QStringLiteral("true") : QStringLiteral("false")));
    startPipeline(wav, entryId, savedFilename);
}

bool RecordingController::handleSilentRecording(qint64 audioBytes)
{
    if (!TranscriptionRules::isTooQuiet(m_peakAudioLevel))
        return false;
    debugLog(QStringLiteral("[PIPE] ④ TOO QUIET — peak %1 < 0.01, bytes=%2, skipping transcription")
                 .arg(double(m_peakAudioLevel), 0, 'f', 4)
                 .arg(audioBytes));
    setState(State::idle); // hides the indicator: the message below comes after
    m_feedback.showSilentRecording(audioBytes, m_lastRecordingDuration, m_recorder->activeDeviceName());
    return true;
}

void RecordingController::startPipeline(const QByteArray& wav, const QString& entryId,
                                        const std::optional<QString>& savedFilename, bool test)
{
    DictationPipeline::Dictation dictation;
    dictation.generation = m_handOff.generation();
    dictation.wav = wav;
    dictation.entryId = entryId;
    dictation.savedFilename = savedFilename;
    dictation.durationSeconds = m_lastRecordingDuration;
    dictation.audioSizeBytes = m_lastAudioSizeBytes;
    dictation.peakLevel = m_peakAudioLevel;
    dictation.target = m_targetApp;
    dictation.test = test;
    dictation.testArming = m_testArmings;

    // Finished pipelines leave; an earlier handle is dropped without being cancelled.
    std::erase_if(m_pipelines, [](const std::shared_ptr<DictationPipeline>& p) {
        if (!p->isFinished())
            return false;
        p->join();
        return true;
    });
    DictationPipeline::Inputs inputs;
    inputs.handOff = &m_handOff;
    inputs.local = &m_local;
    inputs.metrics = &m_metrics;
    MenuBarPill* pill = &m_pill;
    inputs.showStatus = [pill](const QString& text, double seconds) { pill->showStatus(text, seconds); };
    inputs.settings = {resolveTranscriptionMode(), m_settings.model(), m_settings.llmFormattingEnabled(),
                       m_settings.localFallbackEnabled()};
    // Called on the main thread while the controller is there (the pipeline holds `alive` weakly).
    inputs.receiver.alive = std::shared_ptr<const void>(m_self);
    inputs.receiver.isCurrent = [this](const DictationPipeline& p) { return isCurrentPipeline(p); };
    inputs.receiver.apply = [this](const DictationPipeline&, const DictationOutcome& o) { applyOutcome(o); };
    auto pipeline = std::make_shared<DictationPipeline>(std::move(dictation), std::move(inputs));
    m_pipelines.push_back(pipeline);
    m_transcriptionTask = pipeline;
    pipeline->start();
}

bool RecordingController::isCurrentPipeline(const DictationPipeline& pipeline) const
{
    return m_transcriptionTask.get() == &pipeline && !pipeline.isCancelled();
}

void RecordingController::applyOutcome(const DictationOutcome& outcome)
{
    if (const auto* test = std::get_if<DictationOutcome::TestResult>(&outcome.result); test && test->late) {
        // A launcher that armed a new test since waits for that one: an old answer must not land in it.
        if (m_testArmings != test->arming) {
            debugLog(QStringLiteral("[PIPE] TEST: Background retry result dropped — test mode was armed again"));
            return;
        }
    }
    if (!outcome.logLine.isEmpty())
        debugLog(outcome.logLine);
    if (const auto* delivered = std::get_if<DictationOutcome::Delivered>(&outcome.result)) {
        deliver(delivered->text, delivered->formatted, delivered->durationSeconds);
        if (delivered->fallbackReason && delegate)
            delegate->recordingControllerDidFallbackToLocal(*this, *delivered->fallbackReason);
    } else if (std::holds_alternative<DictationOutcome::NoSpeech>(outcome.result)) {
        completeWithoutSpeech();
    } else if (const auto* failed = std::get_if<DictationOutcome::Failed>(&outcome.result)) {
        completeWithFailure(failed->error, failed->reason, failed->message);
    } else if (const auto* test = std::get_if<DictationOutcome::TestResult>(&outcome.result)) {
        writeTestResult(test->text, test->raw);
        if (!test->late)
            setState(State::idle);
    }
}

void RecordingController::deliver(const QString& text, bool formatted, std::optional<double> durationSeconds)
{
    m_transcriptionTask->markCompleted();
    const DictationPipeline::Dictation& dictation = m_transcriptionTask->dictation();
    setState(State::idle);
    debugLog(QStringLiteral("[PIPE] ⑨ Inserting text at cursor..."));
    m_textInserter->insertText(text, dictation.target);
    debugLog(QStringLiteral("[PIPE] ⑨ Text insertion complete"));
    // Counted and kept once the text is handed over, inside the paste delay:
    // the entry's work is off the user's wait. Neither write holds the paste:
    // the word count's settings write runs after this step, history.json on its writer.
    UsageTracker::shared().addWords(TranscriptionRules::wordCount(text));
    m_history.add(dictation.entryId, text, dictation.savedFilename, formatted, HistoryEntry::Status::success, durationSeconds);
    if (m_settings.audioRetentionDays() == 0)
        m_history.deleteRecording(dictation.entryId);
    if (delegate)
        delegate->recordingControllerDidTranscribe(*this, text);
}

void RecordingController::completeWithoutSpeech()
{
    m_transcriptionTask->markCompleted();
    const DictationPipeline::Dictation& dictation = m_transcriptionTask->dictation();
    // The recording stays with the entry whatever the retention, so it can be retried.
    m_history.add(dictation.entryId, QStringLiteral("(No speech detected)"), dictation.savedFilename, false,
                  HistoryEntry::Status::noSpeech, m_lastRecordingDuration);
    setState(State::idle);
    m_feedback.showNoSpeech();
}

void RecordingController::completeWithFailure(const TranscriptionClientError& error, const TranscriptionFailureReason& reason,
                                             const QString& overriding)
{
    m_transcriptionTask->markCompleted();
    const DictationPipeline::Dictation& dictation = m_transcriptionTask->dictation();
    m_history.add(dictation.entryId, QStringLiteral("(Transcription failed)"), dictation.savedFilename, false,
                  HistoryEntry::Status::failed, dictation.durationSeconds);
    setState(State::idle);
    m_feedback.showFailure(reason, overriding);
    if (delegate)
        delegate->recordingControllerDidFail(*this, error);
}

void RecordingController::cancelPipeline()
{
    const std::shared_ptr<DictationPipeline> task = std::exchange(m_transcriptionTask, nullptr);
    if (!task)
        return;
    task->cancel();
    if (!task->isCompleted())
        forgetUnreferencedRecording(task->dictation().savedFilename);
}

void RecordingController::forgetUnreferencedRecording(const std::optional<QString>& savedFilename)
{
    // Without kept recordings, one that no entry names goes when its dictation ends.
    if (savedFilename && m_settings.audioRetentionDays() == 0)
        m_history.deleteUnreferencedRecording(*savedFilename);
}
