#include "Core/Dictation/RecordingRetry.h"

#include "Core/Dictation/OutcomeFeedback.h"
#include "Core/OnDevice/ModelDownloadStatus.h"
#include "Helpers/Base/DebugLog.h"
#include "Helpers/History/ClipboardHistory.h"
#include "platform/Dispatch.h"
#include "platform/TextPaster.h"

RecordingRetry::RecordingRetry(MakeUpload makeUpload, LocalTranscriptionService& service, TaskGroup& tasks,
                               OutcomeFeedback& feedback, ClipboardHistory& history, TextPaster& paster,
                               ModelDownloadStatus& modelDownload)
    : m_makeUpload(std::move(makeUpload))
    , m_onDevice(service)
    , m_tasks(tasks)
    , m_history(history)
    , m_paster(paster)
    , m_feedback(feedback)
    , m_modelDownload(modelDownload)
{
}

std::optional<QString> RecordingRetry::recordingPath(const QString& audioFile) const
{
    return m_history.getRecordingURL(audioFile);
}

bool RecordingRetry::isRetrying(const QString& historyEntryId) const { return m_history.isRetrying(historyEntryId); }

void RecordingRetry::start(const QString& path, const QString& historyEntryId, const TranscriptionService& current,
                           const SavedRecordingRetry::Route& route, std::function<void()> ended)
{
    m_history.beginRetry(historyEntryId);
    const std::shared_ptr<TranscriptionService> client = makeClient(current);
    const auto onDevice = std::make_shared<OnDeviceCall>(m_onDevice, m_alive.watch());
    std::erase_if(m_onDeviceCalls, [](const auto& c) { return c.expired(); });
    m_onDeviceCalls.push_back(onDevice);
    // Guarded here, on the main thread, where the token ends.
    auto finished = m_alive.guard(
        [this, historyEntryId, ended = std::move(ended)](const SavedRecordingRetry::Result& result) {
            ended();
            finish(result, historyEntryId);
        });
    // Nothing stops a retry once it runs, not even a cancel: its client is its
    // own, so a dictation's pipeline never ends its requests.
    m_tasks.run([client, onDevice, path, route, finished] {
        const SavedRecordingRetry::Result result = SavedRecordingRetry::run(
            *client, path, route, [&onDevice](const QString& wav) { return onDevice->transcribe(wav); });
        if (const auto* failure = std::get_if<SavedRecordingRetry::Failure>(&result))
            debugLog(QStringLiteral("Retry transcription failed: ") + failure->description);
        Dispatch::runOnMain([finished, result]() mutable { finished(result); });
    });
}

std::shared_ptr<TranscriptionService> RecordingRetry::makeClient(const TranscriptionService& current)
{
    std::shared_ptr<TranscriptionService> client = m_makeUpload();
    client->setApiKey(current.apiKey());
    client->setApiBaseURL(current.apiBaseURL());
    client->setFormattingApiBaseURL(current.formattingApiBaseURL());
    client->setModel(current.model());
    client->setLanguage(current.language());
    client->setDeviceId(current.deviceId());
    std::erase_if(m_clients, [](const auto& c) { return c.expired(); });
    m_clients.push_back(client);
    return client;
}

void RecordingRetry::finish(const SavedRecordingRetry::Result& result, const QString& historyEntryId)
{
    if (const auto* failure = std::get_if<SavedRecordingRetry::Failure>(&result)) {
        m_history.endRetry(historyEntryId);
        // A model still on its way (or that could not be fetched) says so, as after a dictation.
        m_feedback.showRetryFailure(failure->description,
                                    failure->onDeviceAsked ? m_modelDownload.dictationMessage() : QString());
        return;
    }
    const QString& text = std::get<QString>(result);
    m_history.update(historyEntryId, text, HistoryEntry::Status::success);
    m_history.endRetry(historyEntryId);
    m_paster.setClipboardText(text);
    debugLog(QStringLiteral("Retry transcription complete: [%1 chars]").arg(text.size()));
}

void RecordingRetry::endRequests()
{
    m_alive.end();
    for (const auto& weakClient : m_clients)
        if (const auto client = weakClient.lock())
            client->endPipeline();
    for (const auto& weakCall : m_onDeviceCalls)
        if (const auto call = weakCall.lock())
            call->end();
}
