// Windows of another program for the paste-target tests, one per argument,
// mapped in order (the window manager stacks the last highest):
//   normal     a window without a window type
//   typed      a window typed _NET_WM_WINDOW_TYPE_NORMAL
//   utility    a tool window (_NET_WM_WINDOW_TYPE_UTILITY)
//   minimised  a normal window, minimised once mapped
// Every window names this process in _NET_WM_PID and takes pastes as an
// application does. Prints "window <id>" for each once all are mapped, then
// "key <id> <state> <pasted>" for each paste chord it gets, "event <id> <what>"
// for every key and focus event a window gets (see XPasteWindow::inputEvents)
// and "text <id> <text>" whenever a window's pasted text changes. Runs until killed.

#include "support/XPasteWindow.h"

#include <QByteArray>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <thread>
#include <vector>

int main(int argc, char** argv)
{
    const QByteArray display = qgetenv("DISPLAY");
    std::vector<std::unique_ptr<XPasteWindow>> windows;
    for (int i = 1; i < argc; ++i) {
        XPasteWindow::Identity identity{true, {}};
        if (std::strcmp(argv[i], "typed") == 0)
            identity.windowType = "_NET_WM_WINDOW_TYPE_NORMAL";
        else if (std::strcmp(argv[i], "utility") == 0)
            identity.windowType = "_NET_WM_WINDOW_TYPE_UTILITY";
        windows.push_back(std::make_unique<XPasteWindow>(display, XPasteWindow::Kind::application, identity));
        if (!windows.back()->isReady())
            return 1;
        if (std::strcmp(argv[i], "minimised") == 0) {
            // On a connection of its own: the window's is read on its thread.
            Display* own = XOpenDisplay(display.constData());
            if (!own)
                return 1;
            XIconifyWindow(own, windows.back()->window(), DefaultScreen(own));
            XSync(own, False);
            XCloseDisplay(own);
        }
    }
    for (const auto& window : windows)
        std::printf("window %lu\n", window->window());
    std::fflush(stdout);

    std::map<unsigned long, QString> shown;
    std::map<unsigned long, size_t> keys;
    std::map<unsigned long, size_t> events;
    for (;;) {
        for (const auto& window : windows) {
            const std::vector<XPasteWindow::PasteKey> pressed = window->pasteKeys();
            for (size_t i = keys[window->window()]; i < pressed.size(); ++i)
                std::printf("key %lu %u %d\n", window->window(), pressed[i].state, pressed[i].pasted);
            keys[window->window()] = pressed.size();
            const std::vector<QString> got = window->inputEvents();
            for (size_t i = events[window->window()]; i < got.size(); ++i)
                std::printf("event %lu %s\n", window->window(), got[i].toUtf8().constData());
            events[window->window()] = got.size();
            const QString text = window->text();
            if (text != shown[window->window()]) {
                shown[window->window()] = text;
                std::printf("text %lu %s\n", window->window(), text.toUtf8().constData());
            }
            std::fflush(stdout);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}
