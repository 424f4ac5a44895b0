// One focused application window of a program of its own, for timing a paste
// from outside: prints "window <id>" once mapped and focused, then
// "pasted <text ns> <key ns>" each time text arrives or the paste key is let
// go (steady-clock nanoseconds of this machine, stamped on the window's own
// event thread), and "key <ns> <keycode>" for every key press it gets. A line "focus" on standard input takes the focus again and
// answers "focused". Ends with its standard input.

#include "support/XPasteWindow.h"

#include <QByteArray>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <thread>

int main()
{
    XPasteWindow window(qgetenv("DISPLAY"));
    if (!window.isReady())
        return 1;
    std::printf("window %lu\n", window.window());
    std::fflush(stdout);

    std::atomic<bool> inputOver{false};
    std::atomic<bool> focusWanted{false};
    std::thread input([&] {
        char line[64];
        while (std::fgets(line, sizeof line, stdin)) {
            if (std::strncmp(line, "focus", 5) == 0)
                focusWanted = true;
        }
        inputOver = true;
    });

    std::int64_t text = 0, key = 0;
    size_t pressesSeen = 0;
    while (!inputOver) {
        const auto presses = window.keyPresses();
        for (; pressesSeen < presses.size(); ++pressesSeen) {
            std::printf("key %lld %u\n", static_cast<long long>(presses[pressesSeen].ns), presses[pressesSeen].keycode);
            std::fflush(stdout);
        }
        if (focusWanted.exchange(false)) {
            window.focus();
            std::printf("focused\n");
            std::fflush(stdout);
        }
        if (window.textArrivedNs() != text || window.pasteKeyReleasedNs() != key) {
            text = window.textArrivedNs();
            key = window.pasteKeyReleasedNs();
            std::printf("pasted %lld %lld\n", static_cast<long long>(text), static_cast<long long>(key));
            std::fflush(stdout);
        }
        // Only how soon the bench hears of it: the stamps are taken as the events come.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    input.join();
    return 0;
}
