#pragma once
// The desktop's windows as the engine needs them: which application is in
// front (the paste target of a dictation).

#include <QRect>
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

struct FrontmostApplication {
    // The active window; kept with the PID so a reused PID is not mistaken for it.
    std::uint64_t windowId = 0;
    std::int64_t pid = 0;   // 0 when the window does not tell
    QString name;           // WM_CLASS class, else the process's command name

    bool operator==(const FrontmostApplication&) const = default;
};

// A window of another program that a user would call an application's window.
struct StackedApplication {
    FrontmostApplication application;
    bool active = false; // its process owns the active window

    bool operator==(const StackedApplication&) const = default;
};

class WindowSystem {
public:
    virtual ~WindowSystem() = default;
    // None when no window is active or the desktop does not say which.
    virtual std::optional<FrontmostApplication> frontmostApplication() = 0;
    // The active window's outer frame (decorations included) in global
    // coordinates; none when no window is active or it cannot be measured.
    virtual std::optional<QRect> activeWindowFrame() { return std::nullopt; }
    // Visible regular windows of other programs (neither of this process's id
    // nor one of its own windows), topmost first; empty when the desktop does
    // not say how its windows are stacked.
    virtual std::vector<StackedApplication> visibleApplications() { return {}; }

    // X11 (EWMH); not owned when installed with setShared.
    static WindowSystem& shared();
    static void setShared(WindowSystem* windowSystem); // nullptr restores the default
};
