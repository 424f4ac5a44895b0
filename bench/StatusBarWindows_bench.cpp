// The status item's windows on the real views with the software renderer
// (run inside the throw-away desktop: scripts/desktop-session.sh).
// Goals: tray activation -> panel shown with its content drawn, median <= 50 ms;
// History window with 50 entries opened -> first frame <= 150 ms.
#include "Shared/qml/ThemeKit.h"
#include "UI/StatusBar/PopoverPanel.h"
#include "UI/StatusBar/PopoverViewModel.h"
#include "UI/StatusBar/TrayStatusBarController.h"
#include "support/BenchSupport.h"
#include "support/StatusBarStage.h"
#include "support/WaitUntil.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QQmlEngine>
#include <QQuickWindow>
#include <benchmark/benchmark.h>

#include <memory>

namespace {
// The status bar over a history of `entries` dictations, some failed, some with recordings.
std::unique_ptr<StatusBarStage> stageWith(QQmlEngine& qml, int entries)
{
    auto stage = std::make_unique<StatusBarStage>(qml);
    for (int i = 0; i < entries; ++i) {
        const bool failed = i % 7 == 3;
        stage->stores.add(QStringLiteral("entry-%1").arg(i),
                          failed ? QStringLiteral("(Transcription failed)")
                                 : QStringLiteral("A dictated sentence of ordinary length, number %1.").arg(i),
                          failed ? HistoryEntry::Status::failed : HistoryEntry::Status::success, i % 2 == 0,
                          4.5 + i, i % 3 == 0);
    }
    return stage;
}

QQmlEngine& engine()
{
    static QQmlEngine* qml = [] {
        auto* e = new QQmlEngine;
        ThemeKit::install(*e);
        return e;
    }();
    return *qml;
}

// Milliseconds from `open` until `window` has drawn its first frame.
double timeToFirstFrame(const std::function<QQuickWindow*()>& open)
{
    QElapsedTimer clock;
    bool drawn = false;
    QMetaObject::Connection connection;
    clock.start();
    QQuickWindow* window = open();
    if (!window)
        return -1;
    connection = QObject::connect(window, &QQuickWindow::frameSwapped, window, [&] { drawn = true; });
    waitUntil([&] { return drawn; }, 5000);
    const double ms = clock.nsecsElapsed() / 1e6;
    QObject::disconnect(connection);
    return drawn ? ms : -1;
}

void BM_TrayActivationToPanelDrawn(benchmark::State& state)
{
    auto stage = stageWith(engine(), 5);
    std::vector<double> samples;
    for (auto _ : state) {
        const double ms = timeToFirstFrame([&] {
            stage->controller().togglePopover();
            return stage->controller().panel().window();
        });
        state.SetIterationTime(ms / 1000.0);
        samples.push_back(ms);
        stage->controller().togglePopover();
        waitUntil([&] { return !stage->controller().panel().isVisible(); });
    }
    BenchSupport::reportLatency(state, samples);
}
BENCHMARK(BM_TrayActivationToPanelDrawn)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

void BM_HistoryWith50EntriesToFirstFrame(benchmark::State& state)
{
    auto stage = stageWith(engine(), 50);
    std::vector<double> samples;
    for (auto _ : state) {
        const double ms = timeToFirstFrame([&] {
            stage->controller().popoverViewModel().showHistory();
            return stage->controller().historyWindow();
        });
        state.SetIterationTime(ms / 1000.0);
        samples.push_back(ms);
        // Closed, so the next opening builds a new window as the user's would.
        stage->controller().historyWindow()->close();
        waitUntil([&] { return !stage->controller().historyWindow()->isVisible(); });
    }
    BenchSupport::reportLatency(state, samples);
}
BENCHMARK(BM_HistoryWith50EntriesToFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
} // namespace

int main(int argc, char** argv)
{
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
