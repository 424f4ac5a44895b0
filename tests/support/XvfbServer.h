#pragma once
// A private X server for tests that take system-wide keys, so grabs and
// injected keys never meet other tests sharing the desktop's display.

#include <QByteArray>
#include <sys/types.h>

class XvfbServer {
public:
    // `screen`: the Xvfb screen geometry, "<width>x<height>x<depth>".
    explicit XvfbServer(const char* screen = "640x480x24");
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    bool isRunning() const { return !m_display.isEmpty(); }
    // ":N"
    QByteArray display() const { return m_display; }

private:
    pid_t m_pid = -1;
    QByteArray m_display;
};
