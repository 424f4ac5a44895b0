#pragma once
// What a recording-controller test replaces of the process, installed for the
// test's lifetime and restored after: virtual time, the microphone permission,
// the front window and the keychain; a pill and an indicator; and a controller
// over a stub recorder and stream for whatever parts the test leaves empty, or
// over the scriptable fakes.

#include "Core/Dictation/DictationPipeline.h"
#include "Core/Dictation/RecordingController.h"
#include "Helpers/Secrets/KeychainHelper.h"
#include "platform/MicrophoneAuthorization.h"
#include "support/FakeControllerParts.h"
#include "support/FakeKeychain.h"
#include "support/fake/FakeMicrophone.h"
#include "support/fake/FakeWindowSystem.h"
#include "support/fake/ManualScheduler.h"
#include "support/RecordingMenuBar.h"
#include "support/SharedControllerParts.h"
#include "support/StubControllerParts.h"
#include "support/WaitUntil.h"

#include <memory>

class ControllerTestDoubles {
public:
    ControllerTestDoubles()
    {
        KeychainHelper::setBackend(keychain);
        Scheduler::setShared(&clock);
        MicrophoneAuthorization::setShared(&microphone);
        WindowSystem::setShared(&windows);
    }
    ~ControllerTestDoubles()
    {
        WindowSystem::setShared(nullptr);
        MicrophoneAuthorization::setShared(nullptr);
        Scheduler::setShared(nullptr);
        KeychainHelper::setBackend(nullptr);
    }
    ControllerTestDoubles(const ControllerTestDoubles&) = delete;
    ControllerTestDoubles& operator=(const ControllerTestDoubles&) = delete;

    // Empty parts get the stubs (kept in `recorder` and `stream`), the virtual
    // clock, no key grabs, no launcher, no start sound, this pill, indicator and
    // front window, and the process's settings and stores.
    std::unique_ptr<RecordingController> makeController(RecordingController::Parts parts = {})
    {
        if (!parts.recorder) {
            auto stub = std::make_unique<StubRecorder>();
            recorder = stub.get();
            parts.recorder = std::move(stub);
        }
        if (!parts.stream) {
            auto stub = std::make_unique<StubStream>();
            stream = stub.get();
            parts.stream = std::move(stub);
        }
        if (!parts.scheduler)
            parts.scheduler = &clock;
        if (!parts.grabber)
            parts.grabber = [] { return std::unique_ptr<GlobalKeyGrabber>(); };
        if (!parts.launcherIsRunning)
            parts.launcherIsRunning = [] { return false; };
        if (!parts.playStartSound)
            parts.playStartSound = [] {};
        if (!parts.pill)
            parts.pill = &pill;
        if (!parts.indicator)
            parts.indicator = &indicator;
        if (!parts.windows)
            parts.windows = &windows;
        return std::make_unique<RecordingController>(withSharedParts(std::move(parts)));
    }

    // The same over the scriptable fakes, kept in `fakeRecorder` and `fakeStream`.
    std::unique_ptr<RecordingController> makeControllerWithFakes(RecordingController::Parts parts = {})
    {
        auto recorderFake = std::make_unique<FakeRecorder>();
        fakeRecorder = recorderFake.get();
        parts.recorder = std::move(recorderFake);
        auto streamFake = std::make_unique<FakeStream>();
        fakeStream = streamFake.get();
        parts.stream = std::move(streamFake);
        return makeController(std::move(parts));
    }

    // The shortcut's reports, as the listener hands them to its delegate.
    static void pressShortcut(RecordingController& controller)
    {
        HotkeyManager& manager = controller.hotkeyManager();
        manager.delegate->hotkeyManagerDidTrigger(manager);
    }
    static void releaseShortcut(RecordingController& controller)
    {
        HotkeyManager& manager = controller.hotkeyManager();
        manager.delegate->hotkeyManagerDidRelease(manager);
    }
    static void pressEscape(RecordingController& controller)
    {
        HotkeyManager& manager = controller.hotkeyManager();
        manager.delegate->hotkeyManagerDidRequestCancel(manager);
    }

    // Waits until the controller's dictation pipeline, if any, has run to its
    // end, and lets its last main-thread step run.
    static bool pipelineSettled(const RecordingController& controller, int timeoutMs)
    {
        const bool ended = waitUntil([&] {
            const DictationPipeline* task = controller.transcriptionTask();
            return !task || task->isFinished();
        }, timeoutMs);
        QCoreApplication::processEvents();
        return ended;
    }

    std::shared_ptr<FakeKeychain> keychain = std::make_shared<FakeKeychain>();
    ManualScheduler clock;
    FakeMicrophone microphone;
    FakeWindowSystem windows;
    CallJournal journal;
    RecordingPill pill{journal};
    RecordingIndicator indicator{journal};
    StubRecorder* recorder = nullptr;
    StubStream* stream = nullptr;
    FakeRecorder* fakeRecorder = nullptr;
    FakeStream* fakeStream = nullptr;
};
