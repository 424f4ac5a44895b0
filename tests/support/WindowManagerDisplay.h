#pragma once
// The display of a test that runs under scripts/wm-display.sh (including this
// header makes the test list do so): an X server of the test's own with
// openbox managing it. Reads what the window manager and the server know of a
// window, moves and clicks the real pointer through XTest, switches desktops,
// and starts or stops a compositing manager.

#include <QPoint>
#include <QProcess>
#include <QRect>
#include <QStringList>
#include <map>
#include <memory>
#include <optional>

typedef struct _XDisplay Display;

class WindowManagerDisplay {
public:
    WindowManagerDisplay();
    ~WindowManagerDisplay();
    bool isOpen() const { return m_display != nullptr; }
    // The window manager announced itself on the root window.
    bool hasWindowManager();

    // Names of the atoms in a window's _NET_WM_STATE / _NET_WM_WINDOW_TYPE / WM_PROTOCOLS.
    QStringList atoms(unsigned long window, const char* property);
    std::optional<unsigned long> cardinal(unsigned long window, const char* property);
    std::optional<bool> inputHint(unsigned long window);
    bool overrideRedirect(unsigned long window);
    bool isViewable(unsigned long window);
    // The rectangles of the window's bounding or input shape (one full
    // rectangle when unshaped).
    QList<QRect> shape(unsigned long window, bool input);

    // The windows the window manager manages (_NET_CLIENT_LIST).
    QList<unsigned long> clientWindows();
    unsigned long activeWindow();
    unsigned long inputFocus();
    int currentDesktop();
    // Asks the window manager to switch, and waits until it has.
    bool switchToDesktop(int desktop);

    // A mapped window of another program at `rect` that counts the button
    // presses it receives.
    unsigned long createClickTarget(QRect rect);
    int buttonPresses(unsigned long window);

    // Real pointer events through XTest.
    void movePointer(QPoint global);
    void pressButton();
    void releaseButton();
    void click(QPoint global);
    // Both clicks in one request, so a busy machine can't pull them apart.
    void doubleClick(QPoint global);

    // A compositing manager (xcompmgr) of this test; stopped with the object.
    bool startCompositor();
    void stopCompositor();
    bool compositorRunning();

    Display* display() const { return m_display; }
    // Waits until the server has handled every request sent so far.
    void sync();

private:
    Display* m_display = nullptr;
    std::unique_ptr<QProcess> m_compositor;
    std::map<unsigned long, int> m_presses;
};
