#include "platform/x11/X11AccessibilityTrust.h"
#include "platform/x11/X11OwnDisplay.h"

#include "platform/SharedInstance.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

#include <cstdlib>
#include <mutex>
#include <string>

namespace {
// A display once found with both extensions keeps them: later checks (three at
// start-up alone) need not open a connection of their own each time.
std::mutex g_trustedLock;
std::string g_trustedDisplay;
} // namespace

bool X11AccessibilityTrust::isProcessTrusted()
{
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name)
        return false; // a Wayland-only session: no global keyboard access for us
    {
        std::lock_guard guard(g_trustedLock);
        if (g_trustedDisplay == name)
            return true;
    }
    Display* display = X11OwnDisplay::open(name);
    if (!display)
        return false;
    int opcode = 0, event = 0, error = 0;
    bool trusted = false;
    if (XQueryExtension(display, "XInputExtension", &opcode, &event, &error)) {
        int major = 2, minor = 0;
        int testMajor = 0, testMinor = 0;
        trusted = XIQueryVersion(display, &major, &minor) == Success && major >= 2
            && XTestQueryExtension(display, &event, &error, &testMajor, &testMinor);
    }
    X11OwnDisplay::close(display);
    if (trusted) {
        std::lock_guard guard(g_trustedLock);
        g_trustedDisplay = name;
    }
    return trusted;
}

namespace {
SharedInstance<AccessibilityTrust> installed;
}

AccessibilityTrust& AccessibilityTrust::shared()
{
    static X11AccessibilityTrust x11;
    return installed.get(x11);
}

void AccessibilityTrust::setShared(AccessibilityTrust* trust) { installed.set(trust); }
