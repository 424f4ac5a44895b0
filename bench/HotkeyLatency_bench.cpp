// Key event to delegate call on the main thread, through a real X server.
// Goal: median under 2 ms.

#include "Core/Shortcut/HotkeyManager.h"
#include "Shared/KeyModifiers.h"
#include "platform/AccessibilityTrust.h"
#include "support/BenchSupport.h"
#include "support/XFocusWindow.h"
#include "support/XKeyInjector.h"
#include "support/XvfbServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <benchmark/benchmark.h>
#include <chrono>
#include <vector>

namespace {

// X keycodes for left Alt and Space, the chord this benchmark presses to fire the shortcut.
constexpr int xAltL = 64, xSpace = 65;

// Counts triggers so each iteration can tell when its own press has reached the delegate; release
// and cancel calls are ignored.
struct Counter : HotkeyManagerDelegate {
    int triggers = 0;
    void hotkeyManagerDidTrigger(HotkeyManager&) override { ++triggers; }
    void hotkeyManagerDidRelease(HotkeyManager&) override {}
    void hotkeyManagerDidRequestCancel(HotkeyManager&) override {}
};

// The private server answers; the desktop's display may not exist here.
struct Trusted : AccessibilityTrust {
    // Trust is always granted, so starting the manager never depends on a prompt or the desktop's
    // display.
    bool isProcessTrusted() override { return true; }
    bool isProcessTrustedWithPrompt() override { return true; }
    bool resetEntry(const QString&) override { return false; }
};

void BM_ShortcutToDelegate(benchmark::State& state)
{
    Trusted trust;
    XvfbServer server;
    if (!server.isRunning()) {
        state.SkipWithError("Xvfb not available");
        return;
    }
    XFocusWindow window(server.display());
    XKeyInjector keys(server.display());
    Counter delegate;
    // The grabber is made on the private server's display, the same one the keys are injected
    // into.
    HotkeyManager manager(49, KeyModifiers::kOption, trust, [&] { return GlobalKeyGrabber::createX11(server.display()); });
    manager.delegate = &delegate;
    if (!manager.start()) {
        state.SkipWithError("shortcut not taken");
        return;
    }
    // Alt stays held for the whole run, so each iteration only presses Space to complete the
    // chord.
    keys.press(xAltL);
    std::vector<double> samples;
    for (auto _ : state) {
        const int before = delegate.triggers;
        const auto t0 = std::chrono::steady_clock::now();
        keys.press(xSpace); // returns once the server has the event
        // Pumps events in passes of at most 5 ms until the count rises, with no time limit.
        while (delegate.triggers == before)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        // Manual time: only press to delegate call is counted, not the release below.
        state.SetIterationTime(ms / 1000.0);
        samples.push_back(ms);
        // Releasing Space lets the next press be a fresh key-down.
        keys.release(xSpace);
    }
    keys.release(xAltL);
    BenchSupport::reportLatency(state, samples);
}
BENCHMARK(BM_ShortcutToDelegate)->UseManualTime()->Iterations(300)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    return BenchSupport::runWithQt(argc, argv);
}
