#pragma once
// A saved recording transcribed again from the history: on a client of its
// own, in the background (SavedRecordingRetry does the work), its entry
// updated and the text put on the clipboard back on the main thread.

#include "Core/SavedRecordingRetry.h"
#include "Core/TranscriptionService.h"
#include "platform/TaskGroup.h"

#include <QString>
#include <functional>
#include <memory>
#include <vector>

class OutcomeFeedback;

class RecordingRetry {
public:
    using MakeBatch = std::function<std::unique_ptr<TranscriptionService>()>;

    // Runs its work on `tasks`, whose owner waits for it; `makeBatch` empty: a default client.
    RecordingRetry(MakeBatch makeBatch, TaskGroup& tasks, OutcomeFeedback& feedback);
    RecordingRetry(const RecordingRetry&) = delete;
    RecordingRetry& operator=(const RecordingRetry&) = delete;

    // Transcribes the file at `path` on a client set up like `current`. `ended`
    // runs on the main thread first, before the entry, clipboard or message.
    void start(const QString& path, const QString& historyEntryId, const TranscriptionService& current,
               bool formatting, std::function<void()> ended);
    // Cuts the requests of running retries short; their results are dropped.
    void endRequests();

private:
    std::shared_ptr<TranscriptionService> makeClient(const TranscriptionService& current);
    void finish(const SavedRecordingRetry::Result& result, const QString& historyEntryId);

    MakeBatch m_makeBatch;
    TaskGroup& m_tasks;
    OutcomeFeedback& m_feedback;
    // The clients of retries still running, cut short when the owner goes.
    std::vector<std::weak_ptr<TranscriptionService>> m_clients;
    std::shared_ptr<RecordingRetry*> m_alive;
};
