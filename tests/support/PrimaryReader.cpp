#include "support/PrimaryReader.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <poll.h>

PrimaryReader::PrimaryReader()
    : m_display(XOpenDisplay(nullptr))
{
    if (!m_display)
        return;
    int error = 0;
    if (!XFixesQueryExtension(m_display, &m_fixesEvent, &error))
        return;
    m_window = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, 1, 1, 0, 0, 0);
    XFixesSelectSelectionInput(m_display, DefaultRootWindow(m_display), XA_PRIMARY, XFixesSetSelectionOwnerNotifyMask);
    XSync(m_display, False);
    m_ready = true;
    m_thread = std::thread([this] { run(); });
}

PrimaryReader::~PrimaryReader()
{
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    if (m_display)
        XCloseDisplay(m_display);
}

QStringList PrimaryReader::texts() const
{
    QMutexLocker lock(&m_mutex);
    return m_texts;
}

void PrimaryReader::run()
{
    const Atom property = XInternAtom(m_display, "PRIMARY_READER", False);
    const Atom utf8 = XInternAtom(m_display, "UTF8_STRING", False);
    pollfd descriptor{ConnectionNumber(m_display), POLLIN, 0};
    while (!m_stop) {
        if (!XPending(m_display)) {
            ::poll(&descriptor, 1, 10);
            continue;
        }
        XEvent event;
        XNextEvent(m_display, &event);
        if (event.type == m_fixesEvent + XFixesSelectionNotify) {
            const auto& notice = reinterpret_cast<const XFixesSelectionNotifyEvent&>(event);
            if (notice.owner != None && notice.owner != m_window) {
                XConvertSelection(m_display, XA_PRIMARY, utf8, property, m_window, notice.selection_timestamp);
                XFlush(m_display);
            }
        } else if (event.type == SelectionNotify && event.xselection.property != None) {
            Atom type = None;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(m_display, m_window, property, 0, 1 << 16, True, AnyPropertyType, &type, &format,
                                   &count, &after, &data) == Success && data) {
                QMutexLocker lock(&m_mutex);
                m_texts << QString::fromUtf8(reinterpret_cast<const char*>(data), int(count));
            }
            if (data)
                XFree(data);
        }
    }
}
