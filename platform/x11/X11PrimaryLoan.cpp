#include "platform/x11/X11PrimaryLoan.h"

#include "platform/Scheduler.h"
#include "platform/x11/X11Connection.h"

#include <QSocketNotifier>

// Xlib's macros (None, KeyPress, ...) come after every Qt header.
#include "platform/x11/X11ErrorTrap.h"

#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <xcb/xcb.h>

#include <algorithm>

X11PrimaryLoan::X11PrimaryLoan(X11Connection& connection, Scheduler* scheduler, std::function<void(const QString&)> note)
    : m_connection(connection)
    , m_scheduler(scheduler)
    , m_note(std::move(note))
{
}

X11PrimaryLoan::~X11PrimaryLoan() = default;

Scheduler& X11PrimaryLoan::scheduler() const { return m_scheduler ? *m_scheduler : Scheduler::shared(); }

unsigned long X11PrimaryLoan::selectionWindow(Display* display)
{
    if (!m_selectionWindow) {
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        m_selectionWindow = XCreateWindow(display, DefaultRootWindow(display), -10, -10, 1, 1, 0, 0, InputOnly,
                                          CopyFromParent, CWOverrideRedirect, &attributes);
        // Requests for the selection are answered as they come, from the main loop.
        m_selectionRequests = std::make_unique<QSocketNotifier>(ConnectionNumber(display), QSocketNotifier::Read);
        QObject::connect(m_selectionRequests.get(), &QSocketNotifier::activated, m_selectionRequests.get(),
                         [this] {
                             if (Display* d = m_connection.get())
                                 serveSelection(d);
                         });
    }
    return m_selectionWindow;
}

namespace {
Atom atom(Display* display, const char* name) { return XInternAtom(display, name, False); }

// The part of a resource id that names the client that made it: the same for
// every window of one program's connection.
unsigned long clientOf(Display* display, unsigned long id)
{
    return id & ~(unsigned long)(xcb_get_setup(XGetXCBConnection(display))->resource_id_mask);
}
} // namespace

// The user's PRIMARY text is asked for before it is lent: it is given back
// once the window has read the paste.
bool X11PrimaryLoan::askUserText(Display* display)
{
    const Window window = Window(selectionWindow(display));
    serveSelection(display);
    const Window owner = XGetSelectionOwner(display, XA_PRIMARY);
    // Still this client's: the user's text is known already.
    if (m_loan && owner == window)
        return false;
    m_loan = std::make_unique<Loan>();
    if (owner == None)
        return false;
    XConvertSelection(display, XA_PRIMARY, atom(display, "UTF8_STRING"), atom(display, "ORVANE_USER_PRIMARY"), window, CurrentTime);
    XFlush(display);
    return true;
}

bool X11PrimaryLoan::takeUserText(Display* display)
{
    const Window window = Window(m_selectionWindow);
    XEventsQueued(display, QueuedAfterFlush);
    XEvent event;
    if (!XCheckTypedWindowEvent(display, window, SelectionNotify, &event))
        return false;
    if (m_loan && event.xselection.property != None) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        X11ErrorTrap trap(display);
        XGetWindowProperty(display, window, event.xselection.property, 0, 1 << 18, True, AnyPropertyType, &type, &format,
                           &count, &after, &data);
        // Text in one piece only (no INCR transfer, nothing cut off).
        if (trap.sync() == Success && data && format == 8 && after == 0
            && (type == atom(display, "UTF8_STRING") || type == XA_STRING)) {
            const QByteArray bytes(reinterpret_cast<const char*>(data), int(count));
            m_loan->userText = type == XA_STRING ? QString::fromLatin1(bytes).toUtf8() : bytes;
        }
        if (data)
            XFree(data);
    }
    return true;
}

void X11PrimaryLoan::lend(Display* display, unsigned long reader)
{
    if (!m_loan)
        m_loan = std::make_unique<Loan>();
    m_loan->returned = false;
    m_loan->readerClient = reader ? clientOf(display, reader) : 0;
    XSetSelectionOwner(display, XA_PRIMARY, Window(selectionWindow(display)), CurrentTime);
}

namespace {
// One answer to a window asking for PRIMARY; whether it got the text.
// `text` none: this client no longer holds a selection, the request is refused.
bool answerSelectionRequest(Display* display, const XSelectionRequestEvent& request, const std::optional<QByteArray>& text)
{
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.display = display;
    reply.requestor = request.requestor;
    reply.selection = request.selection;
    reply.target = request.target;
    reply.time = request.time;
    reply.property = None;
    const Atom property = request.property != None ? request.property : request.target; // clients of old
    const Atom utf8 = atom(display, "UTF8_STRING");
    const long room = std::max(XExtendedMaxRequestSize(display), XMaxRequestSize(display)) * 4 - 256;
    bool gotText = false;
    X11ErrorTrap trap(display); // the asking window may have gone
    if (request.selection != XA_PRIMARY || !text) {
    } else if (request.target == atom(display, "TARGETS")) {
        const Atom targets[] = {atom(display, "TARGETS"), utf8, XA_STRING, atom(display, "TEXT")};
        XChangeProperty(display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(targets), int(std::size(targets)));
        reply.property = property;
    } else if ((request.target == utf8 || request.target == atom(display, "TEXT") || request.target == XA_STRING)
               && text->size() < room) {
        const bool latin1 = request.target == XA_STRING;
        const QByteArray bytes = latin1 ? QString::fromUtf8(*text).toLatin1() : *text;
        XChangeProperty(display, request.requestor, property, latin1 ? XA_STRING : utf8, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(bytes.constData()), int(bytes.size()));
        reply.property = property;
        gotText = true;
    }
    XSendEvent(display, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    return trap.sync() == Success && gotText;
}
} // namespace

void X11PrimaryLoan::serveSelection(Display* display)
{
    if (!m_selectionWindow)
        return;
    const Window window = Window(m_selectionWindow);
    XEventsQueued(display, QueuedAfterReading);
    XEvent event;
    while (XCheckTypedWindowEvent(display, window, SelectionClear, &event))
        m_loan.reset(); // another program's selection, the user's newer one
    bool read = false;
    while (XCheckTypedWindowEvent(display, window, SelectionRequest, &event)) {
        const bool lent = m_loan && !m_loan->returned;
        const std::optional<QByteArray> text = !m_loan ? std::nullopt
                                               : lent  ? std::optional<QByteArray>(m_text.toUtf8())
                                                       : m_loan->userText;
        const unsigned long requestor = event.xselectionrequest.requestor;
        if (!answerSelectionRequest(display, event.xselectionrequest, text) || !lent)
            continue;
        // Only the reader's own program ends the loan: a clipboard manager
        // reading first would otherwise hand the reader the user's old text.
        if (m_loan->readerClient && clientOf(display, requestor) == m_loan->readerClient)
            read = true;
        else
            m_note(QStringLiteral("Paste: PRIMARY read by another program (window 0x%1); still lent").arg(requestor, 0, 16));
    }
    XFlush(display);
    if (read)
        giveBack(display);
}

void X11PrimaryLoan::serve(int pollsLeft, std::chrono::milliseconds poll)
{
    Display* display = m_connection.get();
    if (!display || !m_loan || m_loan->returned)
        return;
    serveSelection(display);
    if (!m_loan || m_loan->returned)
        return;
    if (pollsLeft <= 0) {
        m_note(QStringLiteral("Paste: the window did not read the PRIMARY selection"));
        giveBack(display);
        return;
    }
    scheduler().schedule(poll, m_alive.guard([this, pollsLeft, poll] { serve(pollsLeft - 1, poll); }));
}

// The user's text is served from here on, as long as no other program takes
// PRIMARY; with none before, PRIMARY is left empty as it was.
void X11PrimaryLoan::giveBack(Display* display)
{
    if (!m_loan)
        return;
    if (m_loan->userText) {
        m_loan->returned = true;
        return;
    }
    m_loan.reset();
    if (XGetSelectionOwner(display, XA_PRIMARY) == Window(m_selectionWindow))
        XSetSelectionOwner(display, XA_PRIMARY, None, CurrentTime);
    XFlush(display);
}
