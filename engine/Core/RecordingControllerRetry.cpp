// A saved recording transcribed again from the history: on a client of its
// own, in the background, its entry updated and the text put on the clipboard.

#include "Core/RecordingController.h"

#include "Core/RecordingFeedback.h"
#include "Helpers/AppSettings.h"
#include "Helpers/ClipboardHistory.h"
#include "Helpers/DebugLog.h"
#include "platform/Dispatch.h"
#include "platform/TextPaster.h"

void RecordingController::retryTranscription(const QString& audioFile, const QString& historyEntryId)
{
    if (m_state != State::idle) {
        debugLog(QStringLiteral("Cannot retry while ") + rawValue(m_state));
        return;
    }
    const std::optional<QString> path = ClipboardHistory::shared().getRecordingURL(audioFile);
    if (!path) {
        debugLog(QStringLiteral("Recording file not found: ") + audioFile);
        return;
    }
    setState(State::processing);
    const quint64 processing = m_stateChanges;
    configureTranscriptionService();
    const std::shared_ptr<TranscriptionService> client = makeRetryClient();
    const bool formatting = m_settings.llmFormattingEnabled();
    std::weak_ptr<RecordingController*> weak = m_self;
    // Nothing stops a retry once it runs, not even a cancel: its client is its
    // own, so a dictation's pipeline never ends its requests.
    m_tasks.run([client, weak, path = *path, historyEntryId, processing, formatting] {
        const SavedRecordingRetry::Result result = SavedRecordingRetry::run(*client, path, formatting);
        if (const auto* failure = std::get_if<SavedRecordingRetry::Failure>(&result))
            debugLog(QStringLiteral("Retry transcription failed: ") + failure->description);
        Dispatch::runOnMain([weak, result, historyEntryId, processing] {
            const auto self = weak.lock();
            if (self)
                (*self)->finishRetry(result, historyEntryId, processing);
        });
    });
}

std::shared_ptr<TranscriptionService> RecordingController::makeRetryClient()
{
    std::shared_ptr<TranscriptionService> client = m_makeBatch();
    const TranscriptionService& current = *m_transcriptionService;
    client->setApiKey(current.apiKey());
    client->setApiBaseURL(current.apiBaseURL());
    client->setFormattingApiBaseURL(current.formattingApiBaseURL());
    client->setModel(current.model());
    client->setLanguage(current.language());
    client->setDeviceId(current.deviceId());
    std::erase_if(m_retryClients, [](const auto& c) { return c.expired(); });
    m_retryClients.push_back(client);
    return client;
}

void RecordingController::finishRetry(const SavedRecordingRetry::Result& result, const QString& historyEntryId,
                                      quint64 processing)
{
    // Only the processing this retry started ends here: a cancel or a new
    // dictation since then owns the state now.
    if (m_state == State::processing && m_stateChanges == processing)
        setState(State::idle);
    else
        debugLog(QStringLiteral("Retry ended while ") + rawValue(m_state) + QStringLiteral(" — state left as it is"));
    if (const auto* failure = std::get_if<SavedRecordingRetry::Failure>(&result)) {
        m_indicator.showRetryableError(
            TranscriptionFailureReason::classify(failure->description).userFacingMessage());
        return;
    }
    const QString& text = std::get<QString>(result);
    ClipboardHistory::shared().update(historyEntryId, text, HistoryEntry::Status::success);
    TextPaster::shared().setClipboardText(text);
    debugLog(QStringLiteral("Retry transcription complete: [%1 chars]").arg(text.size()));
}

