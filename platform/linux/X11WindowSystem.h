#pragma once
#include "platform/WindowSystem.h"

#include "platform/linux/X11Connection.h"

#include <mutex>

// Reads _NET_ACTIVE_WINDOW from the root window (set by the window manager),
// then _NET_WM_PID and WM_CLASS from that window.
class X11WindowSystem : public WindowSystem {
public:
    std::optional<FrontmostApplication> frontmostApplication() override;
    // The client's place on the root window grown by _NET_FRAME_EXTENTS.
    std::optional<QRect> activeWindowFrame() override;

    // "/proc/<pid>/comm" without its line end; empty when unreadable.
    static QString processName(std::int64_t pid);

private:
    std::mutex m_mutex;
    X11Connection m_connection;
};
