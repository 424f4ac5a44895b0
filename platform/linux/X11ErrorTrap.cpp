#include "platform/linux/X11ErrorTrap.h"

namespace {
std::mutex trapMutex;
Display* trappedDisplay = nullptr;
int firstError = Success;
XErrorHandler previousHandler = nullptr;

int trapHandler(Display* display, XErrorEvent* event)
{
    if (display == trappedDisplay) {
        if (firstError == Success)
            firstError = event->error_code;
        return 0;
    }
    return previousHandler ? previousHandler(display, event) : 0;
}

// Requests sent whose outcome the server has not told yet: only they can
// still bring an error, so only they are worth a round trip.
bool awaitsAnswers(Display* display)
{
    return NextRequest(display) - 1 != LastKnownRequestProcessed(display);
}
} // namespace

X11ErrorTrap::X11ErrorTrap(Display* display)
    : m_lock(trapMutex)
    , m_display(display)
{
    if (awaitsAnswers(display))
        XSync(display, False); // earlier errors are not ours to report
    trappedDisplay = display;
    firstError = Success;
    m_previous = XSetErrorHandler(trapHandler);
    previousHandler = m_previous;
}

X11ErrorTrap::~X11ErrorTrap()
{
    if (awaitsAnswers(m_display))
        XSync(m_display, False);
    XSetErrorHandler(m_previous);
    trappedDisplay = nullptr;
    previousHandler = nullptr;
}

int X11ErrorTrap::sync()
{
    if (awaitsAnswers(m_display))
        XSync(m_display, False);
    return firstError;
}
