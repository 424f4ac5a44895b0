#pragma once
#include "platform/WindowSystem.h"

#include "platform/x11/X11Connection.h"

#include <mutex>

// Reads _NET_ACTIVE_WINDOW (and _NET_CLIENT_LIST_STACKING) from the root
// window, as the window manager sets them, then _NET_WM_PID and WM_CLASS from
// each window.
class X11WindowSystem : public WindowSystem {
public:
    std::optional<FrontmostApplication> frontmostApplication() override;
    // The client's place on the root window grown by _NET_FRAME_EXTENTS.
    std::optional<QRect> activeWindowFrame() override;
    std::vector<StackedApplication> visibleApplications() override;

    // "/proc/<pid>/comm" without its line end; empty when unreadable.
    static QString processName(std::int64_t pid);

private:
    static FrontmostApplication describe(Display* display, unsigned long window);

    std::mutex m_mutex;
    X11Connection m_connection;
};
