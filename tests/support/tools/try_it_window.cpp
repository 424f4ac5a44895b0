// The onboarding window on its Try It page over test doubles, for the
// accessibility tests: no engine runs; the engine's side of one test
// dictation is played when the file named on the command line appears: a
// result, or the engine's message when one in parentheses is given.
//   try_it_window <cue file> [result]
// Prints "ready" once the page is on screen; runs until killed.

#include "launcher/Engine/EngineDefaults.h"
#include "launcher/Onboarding/OnboardingContainerViewModel.h"
#include "launcher/Onboarding/MicrophoneTestStepViewModel.h"
#include "launcher/Onboarding/OnboardingState.h"
#include "launcher/Onboarding/OnboardingWindow.h"
#include "Shared/Defaults.h"
#include "Shared/OrvaneNotification.h"
#include "support/LauncherDoubles.h"

#include <QFile>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv)
{
    // As the launcher draws: without it the threaded GL renderer stalls the
    // first frame for minutes under the sanitizers.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QGuiApplication app(argc, argv);
    const QString cue = app.arguments().value(1);
    const QString result = app.arguments().value(2, QStringLiteral("Hello from the walk."));
    LauncherDoubles doubles;
    doubles.build();
    OnboardingWindow window(doubles.services(), [] {});
    window.present();
    while (window.container().state().currentStep() != OnboardingStep::microphoneTest)
        window.container().state().completeCurrentStep();

    QTimer poll;
    bool played = false;
    bool told = false;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* page = qobject_cast<MicrophoneTestStepViewModel*>(window.container().page());
        if (!page || !window.window()->isExposed())
            return;
        if (!told) {
            told = true;
            std::printf("ready\n");
            std::fflush(stdout);
        }
        if (played || !QFile::exists(cue))
            return;
        played = true;
        // What the engine does: a recording, its texts stored, then the notices.
        page->onNotice(OrvaneNotification::testRecordingStarted);
        Defaults engine(EngineDefaults::engineFilePath());
        if (result.startsWith(QLatin1Char('(')))
            engine.remove(QStringLiteral("testTranscriptionRaw"));
        else
            engine.set(QStringLiteral("testTranscriptionRaw"), result.toLower());
        engine.set(QStringLiteral("testTranscriptionResult"), result);
        engine.synchronize();
        page->onNotice(OrvaneNotification::testRecordingStopped);
        page->onNotice(OrvaneNotification::testRawReady);
        page->onNotice(OrvaneNotification::testResultReady);
    });
    poll.start(100);
    return app.exec();
}
