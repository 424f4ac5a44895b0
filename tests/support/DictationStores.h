#pragma once
// Where a dictation ends up, in a folder of the test's own: the history with
// its recordings, the metrics, and a paste that only records what it was asked.

#include "Core/Dictation/RecordingController.h"
#include "Helpers/Base/SerialFileWriter.h"
#include "Helpers/History/ClipboardHistory.h"
#include "Helpers/Telemetry/MetricsStore.h"
#include "support/FakeSpeechEngine.h"
#include "support/fake/RecordingTextPaster.h"
#include "support/StubControllerParts.h"

#include <QTemporaryDir>

#include <atomic>
#include <memory>
#include <mutex>

// The stores' disk, slow on demand: while held, their saves wait for the gate
// (a real disk cannot be made slow when a test wants it).
class HeldDisk {
public:
    static constexpr int kBoundMs = 10'000; // a save held by mistake still ends

    std::shared_ptr<TestGate> hold()
    {
        std::lock_guard lock(m_mutex);
        m_gate = std::make_shared<TestGate>();
        return m_gate;
    }
    // Saves that have reached the disk.
    int saved() const { return m_saved.load(); }

    SerialFileWriter::Save save()
    {
        return [this](const QString& path, const QByteArray& bytes, QString* error) {
            waitWhileHeld();
            const bool ok = SerialFileWriter::saveAtomically(path, bytes, error);
            ++m_saved;
            return ok;
        };
    }
    // A recording's bytes, held like the saves.
    RecordingWriter::Write writeRecording()
    {
        return [this](int fd, const QByteArray& bytes) {
            waitWhileHeld();
            const int error = RecordingWriter::writeAll(fd, bytes);
            ++m_saved;
            return error;
        };
    }

private:
    void waitWhileHeld()
    {
        std::shared_ptr<TestGate> gate;
        {
            std::lock_guard lock(m_mutex);
            gate = m_gate;
        }
        if (gate)
            gate->waitFor(kBoundMs);
    }

    std::mutex m_mutex;
    std::shared_ptr<TestGate> m_gate;
    std::atomic<int> m_saved{0};
};

struct DictationStores {
    QTemporaryDir dir;
    HeldDisk disk;
    ClipboardHistory history{dir.filePath(QStringLiteral("data")), disk.save(), disk.writeRecording()};
    MetricsStore metrics{dir.filePath(QStringLiteral("data")), disk.save()};
    RecordingTextPaster paster;

    // A controller's parts pointed here, with no other microphone to suggest.
    RecordingController::Parts parts()
    {
        RecordingController::Parts parts;
        parts.history = &history;
        parts.metrics = &metrics;
        parts.paster = &paster;
        parts.deviceManager = std::make_shared<ListedDevices>();
        return parts;
    }
};
