#include "platform/x11/X11ErrorTrap.h"

namespace {
std::mutex trapMutex;
Display* trappedDisplay = nullptr;
int firstErrorSeen = Success;
XErrorHandler previousHandler = nullptr;

int trapHandler(Display* display, XErrorEvent* event)
{
    if (display == trappedDisplay) {
        if (firstErrorSeen == Success)
            firstErrorSeen = event->error_code;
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

X11ErrorTrap::X11ErrorTrap(Display* display, Wait wait)
    : m_lock(trapMutex)
    , m_display(display)
    , m_wait(wait)
{
    trappedDisplay = display;
    firstErrorSeen = Success;
    m_previous = XSetErrorHandler(trapHandler);
    previousHandler = m_previous;
    if (wait == Wait::forAnswers && awaitsAnswers(display)) {
        // Earlier requests' errors are caught too (never the fatal default
        // handler), but are not this trap's to report.
        XSync(display, False);
        firstErrorSeen = Success;
    }
}

X11ErrorTrap::~X11ErrorTrap()
{
    if (m_wait == Wait::forAnswers && awaitsAnswers(m_display))
        XSync(m_display, False);
    XSetErrorHandler(m_previous);
    trappedDisplay = nullptr;
    previousHandler = nullptr;
}

int X11ErrorTrap::sync()
{
    if (awaitsAnswers(m_display))
        XSync(m_display, False);
    return firstErrorSeen;
}

int X11ErrorTrap::firstError() const
{
    return firstErrorSeen;
}
