#pragma once
#include "platform/FloatingWindows.h"

#include "platform/x11/X11AnswersAhead.h"
#include "platform/x11/X11Connection.h"

#include <initializer_list>
#include <mutex>

// EWMH: _NET_WM_DESKTOP 0xFFFFFFFF (all desktops), _NET_WM_STATE skip-taskbar
// and skip-pager (merged with what Qt writes at map time), no WM_TAKE_FOCUS
// (the window manager would hand the window the focus on a click); the
// compositing manager owns the _NET_WM_CM_S<screen> selection. A menu-like
// window only gets the two skip states.
class X11FloatingWindows : public FloatingWindows {
public:
    void prepare(WId window) override;
    void prepareMenu(WId window) override;
    bool compositingActive() override;
    std::optional<QPoint> pointerPosition() override;
    void askAhead() override;
    void sendQueued() override;

private:
    void addStates(Display* display, unsigned long window, std::initializer_list<const char*> names);
    std::mutex m_mutex;
    X11Connection m_connection;
    X11AnswersAhead m_answers;
};
