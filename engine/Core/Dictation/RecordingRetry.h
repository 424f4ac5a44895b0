#pragma once
// A saved recording transcribed again from the history, the way a new
// dictation would go now: on a client of its own or the on-device model, in
// the background (SavedRecordingRetry does the work), its entry updated and
// the text put on the clipboard back on the main thread.

#include "Core/Dictation/SavedRecordingRetry.h"
#include "Core/OnDevice/OnDeviceCall.h"
#include "Core/Upload/TranscriptionService.h"
#include "Shared/LivenessToken.h"
#include "platform/TaskGroup.h"

#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class ClipboardHistory;
class LocalTranscriptionService;
class ModelDownloadStatus;
class OutcomeFeedback;
class TextPaster;

class RecordingRetry {
public:
    using MakeUpload = std::function<std::unique_ptr<TranscriptionService>()>;

    // Runs its work on `tasks`, whose owner waits for it; `makeUpload` makes each retry's cloud client.
    RecordingRetry(MakeUpload makeUpload, LocalTranscriptionService& service, TaskGroup& tasks, OutcomeFeedback& feedback,
                   ClipboardHistory& history, TextPaster& paster, ModelDownloadStatus& modelDownload);
    RecordingRetry(const RecordingRetry&) = delete;
    RecordingRetry& operator=(const RecordingRetry&) = delete;

    // Transcribes the file at `path` on `route`, the cloud's client set up like
    // `current`. `ended` runs on the main thread first, before the entry,
    // clipboard or message. The entry counts as being retried until then.
    void start(const QString& path, const QString& historyEntryId, const TranscriptionService& current,
               const SavedRecordingRetry::Route& route, std::function<void()> ended);
    // Cuts the requests and waits of running retries short; their results are
    // dropped. A retry may wait for the main thread (the on-device model's
    // answer comes there): call this before waiting for the task group.
    void endRequests();
    // The saved recording's path; none when it is gone.
    std::optional<QString> recordingPath(const QString& audioFile) const;
    // A retry of that entry has started and not ended yet.
    bool isRetrying(const QString& historyEntryId) const;

private:
    std::shared_ptr<TranscriptionService> makeClient(const TranscriptionService& current);
    void finish(const SavedRecordingRetry::Result& result, const QString& historyEntryId);

    MakeUpload m_makeUpload;
    LocalTranscriptionService& m_onDevice;
    TaskGroup& m_tasks;
    ClipboardHistory& m_history;
    TextPaster& m_paster;
    OutcomeFeedback& m_feedback;
    ModelDownloadStatus& m_modelDownload;
    // What retries still running wait on, cut short when the owner goes.
    std::vector<std::weak_ptr<TranscriptionService>> m_clients;
    std::vector<std::weak_ptr<OnDeviceCall>> m_onDeviceCalls;
    LivenessToken m_alive;
};
