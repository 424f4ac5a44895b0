#include "Core/Dictation/DictationRun.h"

#include "Core/Common/RecordingFeedback.h"
#include "Core/Dictation/DictationPipeline.h"
#include "Core/Route/DictationRoute.h"
#include "Core/Dictation/OutcomeFeedback.h"
#include "Core/Dictation/RecordingControllerDelegate.h"
#include "Core/Launcher/TestDictation.h"
#include "Core/Paste/TextInserter.h"
#include "Core/Recording/DictationRecorder.h"
#include "Core/Route/DictationOutcome.h"
#include "Core/Stream/StreamHandOff.h"
#include "Helpers/Base/DebugLog.h"
#include "Helpers/History/ClipboardHistory.h"
#include "Helpers/History/WAVWriter.h"
#include "Helpers/Settings/AppSettings.h"
#include "Helpers/Telemetry/OrvaneAnalytics.h"
#include "Helpers/Telemetry/UsageTracker.h"

#include <QUuid>
#include <variant>

DictationRun::DictationRun(Parts parts)
    : m_parts(std::move(parts))
    , m_textInserter(std::make_unique<TextInserter>(m_parts.scheduler, m_parts.paster))
{
    m_textInserter->setNotPastedHandler([this](const QString& chord) { m_parts.feedback.showPasteNotMade(chord); });
}

DictationRun::~DictationRun() { end(); }

void DictationRun::end()
{
    // Pipelines use the clients from their threads: they end before the clients do.
    if (m_current)
        m_current->cancel();
    for (const auto& pipeline : m_pipelines)
        pipeline->cancel();
    m_parts.handOff.upload().endPipeline();
    for (const auto& pipeline : m_pipelines)
        pipeline->join();
    m_pipelines.clear();
    m_current.reset();
    m_alive.end();
}

// The recorder hands its audio over after it has drained the device; by then
// the dictation may have been cancelled, or a newer recording may be running.
void DictationRun::handOver(const QByteArray& audioData)
{
    const std::optional<Stop> stop = std::exchange(m_awaited, std::nullopt);
    if (!stop || stop->generation != m_parts.handOff.generation()) {
        debugLog(QStringLiteral("[PIPE] Audio of an ended recording arrived late — ignored"));
        return;
    }
    // The proxy starts on the transcript first: the log line, the event and
    // the recording written below all come while it works.
    if (!stop->test && !TranscriptionRules::isTooQuiet(stop->peakLevel))
        m_parts.handOff.commitEarly();

    if (stop->startedMs)
        m_lastDuration = double(m_parts.scheduler.monotonicMs() - *stop->startedMs) / 1000.0;
    const qint64 bytes = audioData.size();
    OrvaneAnalytics::recordingCompleted(m_lastDuration.value_or(0), bytes);
    debugLog(QStringLiteral("[PIPE] ④ Audio data ready — %1 bytes, peak level: %2, duration: %3s")
                 .arg(bytes)
                 .arg(double(stop->peakLevel), 0, 'f', 4)
                 .arg(m_lastDuration.value_or(0), 0, 'f', 1));

    const QString entryId = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const QByteArray wav = WAVWriter::addHeader(audioData, 16000).value_or(QByteArray());
    // Every recording is saved, before any check.
    const std::optional<QString> savedFilename = m_parts.history.saveRecordingData(wav, entryId);

    // A test never enters the history: its recording is not kept, whatever the retention.
    if (stop->test && savedFilename)
        m_parts.history.deleteUnreferencedRecording(*savedFilename);

    if (endIfSilent(*stop, bytes, savedFilename))
        return;
    if (stop->test) {
        startPipeline(*stop, wav, entryId, std::nullopt, bytes);
        return;
    }
    debugLog(QStringLiteral("[PIPE] ⑤ Starting transcription pipeline (realtime=%1)...")
                 .arg(m_parts.handOff.isRealtimeActive() ? QStringLiteral("true") : QStringLiteral("false")));
    startPipeline(*stop, wav, entryId, savedFilename, bytes);
}

bool DictationRun::endIfSilent(const Stop& stop, qint64 audioBytes, const std::optional<QString>& savedFilename)
{
    if (!TranscriptionRules::isTooQuiet(stop.peakLevel))
        return false;
    debugLog(QStringLiteral("[PIPE] ④ TOO QUIET — peak %1 < 0.01, bytes=%2, skipping transcription")
                 .arg(double(stop.peakLevel), 0, 'f', 4)
                 .arg(audioBytes));
    const std::optional<QString> device = m_parts.recorder.activeDeviceName();
    const bool test = stop.test;
    // The idle state hides the indicator: the message comes after it.
    m_parts.ended({});
    // A test's page shows its own answer: no floating message over its buttons.
    if (!test)
        m_parts.feedback.showSilentRecording(audioBytes, m_lastDuration, device);
    m_parts.handOff.endStream();
    m_parts.handOff.upload().endPipeline();
    if (test)
        m_parts.test.writeResult(m_parts.feedback.silentTestResult(audioBytes, m_lastDuration, device), std::nullopt);
    else if (savedFilename) // silence gets no entry: left here it would return at the next start as a failure
        m_parts.history.deleteUnreferencedRecording(*savedFilename);
    return true;
}

void DictationRun::startPipeline(const Stop& stop, const QByteArray& wav, const QString& entryId,
                                 const std::optional<QString>& savedFilename, qint64 audioBytes)
{
    DictationPipeline::Dictation dictation;
    dictation.generation = stop.generation;
    dictation.wav = wav;
    dictation.entryId = entryId;
    dictation.savedFilename = savedFilename;
    dictation.durationSeconds = m_lastDuration;
    dictation.audioSizeBytes = audioBytes;
    dictation.peakLevel = stop.peakLevel;
    dictation.target = stop.target;
    dictation.test = stop.test;
    dictation.testArming = m_parts.test.armings();

    // Finished pipelines leave; an earlier handle is dropped without being cancelled.
    std::erase_if(m_pipelines, [](const std::shared_ptr<DictationPipeline>& p) {
        if (!p->isFinished())
            return false;
        p->join();
        return true;
    });
    DictationPipeline::Parts inputs;
    inputs.handOff = &m_parts.handOff;
    inputs.onDevice = &m_parts.onDevice;
    inputs.metrics = &m_parts.metrics;
    inputs.clock = &m_parts.scheduler;
    inputs.modelDownload = &m_parts.modelDownload;
    MenuBarPill* pill = &m_parts.pill;
    inputs.showStatus = [pill](const QString& text, double seconds) { pill->showStatus(text, seconds); };
    const AppSettings& settings = m_parts.settings;
    inputs.settings = {m_parts.route.resolve(), settings.model(), settings.llmFormattingEnabled(),
                       settings.localFallbackEnabled()};
    // Called on the main thread while this run is there (the pipeline holds `alive` weakly).
    inputs.receiver.alive = m_alive.watch();
    inputs.receiver.isCurrent = [this](const DictationPipeline& p) { return isCurrent(p); };
    inputs.receiver.apply = [this](const DictationPipeline&, const DictationOutcome& o) { apply(o); };
    auto pipeline = std::make_shared<DictationPipeline>(std::move(dictation), std::move(inputs));
    m_pipelines.push_back(pipeline);
    m_current = pipeline;
    pipeline->start();
}

bool DictationRun::isCurrent(const DictationPipeline& pipeline) const
{
    return m_current.get() == &pipeline && !pipeline.isCancelled();
}

void DictationRun::apply(const DictationOutcome& outcome)
{
    const auto* test = std::get_if<DictationOutcome::TestResult>(&outcome.result);
    // A launcher that armed a new test since waits for that one: an old answer must not land in it.
    if (test && test->late && m_parts.test.armings() != test->arming) {
        debugLog(QStringLiteral("[PIPE] TEST: Background retry result dropped — test mode was armed again"));
        return;
    }
    if (!outcome.logLine.isEmpty())
        debugLog(outcome.logLine);
    if (test) {
        m_parts.test.writeResult(test->text, test->raw);
        // A late answer follows one that already ended the processing.
        if (!test->late)
            m_parts.ended({});
        return;
    }
    m_current->markCompleted();
    const DictationPipeline::Dictation& dictation = m_current->dictation();
    if (const auto* delivered = std::get_if<DictationOutcome::Delivered>(&outcome.result)) {
        deliver(delivered->text, delivered->formatted, delivered->durationSeconds, delivered->fallbackReason);
    } else if (std::holds_alternative<DictationOutcome::NoSpeech>(outcome.result)) {
        // The recording stays with the entry whatever the retention, so it can be retried.
        m_parts.history.add(dictation.entryId, HistoryEntry::noSpeechPlaceholder(), dictation.savedFilename, false,
                            HistoryEntry::Status::noSpeech, m_lastDuration);
        m_parts.ended({});
        m_parts.feedback.showNoSpeech();
    } else if (const auto* failed = std::get_if<DictationOutcome::Failed>(&outcome.result)) {
        m_parts.history.add(dictation.entryId, HistoryEntry::failedPlaceholder(), dictation.savedFilename, false,
                            HistoryEntry::Status::failed, dictation.durationSeconds);
        const DictationOutcome::Failed failure = *failed;
        m_parts.ended({});
        m_parts.feedback.showFailure(failure.reason, failure.message);
        if (m_delegate)
            m_delegate->recordingControllerDidFail(failure.error);
    }
}

void DictationRun::deliver(const QString& text, bool formatted, std::optional<double> durationSeconds,
                           const std::optional<QString>& fallbackReason)
{
    // The state's end must not drop the dictation the paste reads.
    const std::shared_ptr<DictationPipeline> task = m_current;
    const DictationPipeline::Dictation& dictation = task->dictation();
    // Back to idle first; the paste follows without the controller. The
    // tray's and the pill's redraw come once the text is on the clipboard.
    const QString entryId = dictation.entryId;
    m_parts.ended([&] {
        debugLog(QStringLiteral("[PIPE] ⑨ Inserting text at cursor..."));
        // Pasted only once the keys went out: an engine ended before leaves
        // the entry as kept but not pasted, and History says so.
        m_textInserter->insertText(text, dictation.target, [this, entryId](bool pasted) {
            if (pasted)
                m_parts.history.markPasted(entryId);
        });
        debugLog(QStringLiteral("[PIPE] ⑨ Text insertion complete"));
    });
    // Counted and kept once the text is handed over, inside the paste delay
    // (the paste itself comes after the delay): the entry's work is off the
    // user's wait. Neither write holds the paste: the word count's settings
    // write runs after this step, history.json on its writer.
    m_parts.usage.addWords(TranscriptionRules::wordCount(text));
    m_parts.history.add(dictation.entryId, text, dictation.savedFilename, formatted, HistoryEntry::Status::success,
                        durationSeconds, false);
    if (m_parts.settings.audioRetentionDays() == 0)
        m_parts.history.deleteRecording(dictation.entryId);
    if (!m_delegate)
        return;
    m_delegate->recordingControllerDidTranscribe(text);
    if (fallbackReason)
        m_delegate->recordingControllerDidFallbackToLocal(*fallbackReason);
}

void DictationRun::cancel()
{
    m_awaited.reset();
    const std::shared_ptr<DictationPipeline> task = std::exchange(m_current, nullptr);
    if (!task)
        return;
    task->cancel();
    // The user dropped this dictation: its recording goes too, or the next
    // start would bring it back as a failed entry.
    const std::optional<QString>& savedFilename = task->dictation().savedFilename;
    if (!task->isCompleted() && savedFilename)
        m_parts.history.deleteUnreferencedRecording(*savedFilename);
}
