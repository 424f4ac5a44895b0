#pragma once
// Where a dictation ends up, in a folder of the test's own: the history with
// its recordings, the metrics, and a paste that only records what it was asked.

#include "Core/RecordingController.h"
#include "Helpers/ClipboardHistory.h"
#include "Helpers/MetricsStore.h"
#include "support/RecordingTextPaster.h"
#include "support/StubControllerParts.h"

#include <QTemporaryDir>

struct DictationStores {
    QTemporaryDir dir;
    ClipboardHistory history{dir.filePath(QStringLiteral("data"))};
    MetricsStore metrics{dir.filePath(QStringLiteral("data"))};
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
