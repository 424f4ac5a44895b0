/*
 * Keeps the last pointer position and the owner of the compositor selection heard from the X
 * server, each stamped with the time its question was sent. Each answer also holds the sequence of
 * at most one question still on its way. connect() opens the XCB connection, or reopens it after a
 * loss, and resolves the root window and the selection atom. collect() takes replies that are in
 * without blocking, and send() asks what is not already pending and flushes. pointer() and
 * compositing() block for a reply only when the stored answer is older than kFreshMs, then send
 * the next question for the call after.
 */
#include "platform/x11/X11AnswersAhead.h"

#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <QByteArray>

#include <cstdlib>

namespace {
// Takes the reply to `sequence` if it is in, without waiting. True when the
// question is settled (answered, failed or lost with the connection).
bool pollReply(xcb_connection_t* c, unsigned sequence, void** reply)
{
    xcb_generic_error_t* error = nullptr;
    *reply = nullptr;
    // Zero means the reply is not in yet; the question counts as settled then only if the
    // connection has failed.
    if (!xcb_poll_for_reply(c, sequence, reply, &error))
        return xcb_connection_has_error(c) != 0;
    // An error reply leaves `reply` null, so the caller keeps its old value and just clears the
    // pending sequence.
    std::free(error);
    return true;
}
} // namespace

X11AnswersAhead::~X11AnswersAhead()
{
    if (m_connection)
        xcb_disconnect(m_connection);
}

bool X11AnswersAhead::connect()
{
    if (m_connection && xcb_connection_has_error(m_connection)) {
        // Lost: what was last heard stays, the questions on their way are gone.
        xcb_disconnect(m_connection);
        m_connection = nullptr;
        // Sequences of the dead connection mean nothing on a new one; zeroing them lets send() ask
        // again.
        m_pointer.pending = m_compositor.pending = 0;
    }
    if (m_connection)
        return true;
    int screenNumber = 0;
    // A null name makes XCB use the DISPLAY variable and report that display's default screen
    // number.
    xcb_connection_t* c = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return false;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    // A screen number past the listed roots leaves it.rem at 0, and the connection is given up.
    for (int i = 0; i < screenNumber && it.rem; ++i)
        xcb_screen_next(&it);
    if (!it.rem) {
        xcb_disconnect(c);
        return false;
    }
    // Screen 0 gives "_NET_WM_CM_S0".
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(screenNumber);
    xcb_intern_atom_reply_t* atom
        = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(name.size()), name.constData()), nullptr);
    if (!atom) {
        xcb_disconnect(c);
        return false;
    }
    m_compositorSelection = atom->atom;
    std::free(atom);
    m_root = it.data->root;
    m_connection = c;
    return true;
}

void X11AnswersAhead::collect()
{
    void* reply = nullptr;
    if (m_pointer.pending && pollReply(m_connection, m_pointer.pending, &reply)) {
        m_pointer.pending = 0;
        // The pointer on another X screen says nothing about this one's.
        if (const auto* p = static_cast<xcb_query_pointer_reply_t*>(reply); p && p->same_screen) {
            m_pointer.value = QPoint(p->root_x, p->root_y);
            // Freshness counts from when the question was sent, not from when its reply was read.
            m_pointer.askedAtMs = m_pointer.pendingAskedAtMs;
        }
        std::free(reply);
    }
    if (m_compositor.pending && pollReply(m_connection, m_compositor.pending, &reply)) {
        m_compositor.pending = 0;
        if (const auto* o = static_cast<xcb_get_selection_owner_reply_t*>(reply)) {
            // XCB_NONE as owner means no compositing manager holds the selection.
            m_compositor.value = o->owner != XCB_NONE;
            m_compositor.askedAtMs = m_compositor.pendingAskedAtMs;
        }
        std::free(reply);
    }
}

void X11AnswersAhead::send(std::int64_t nowMs)
{
    bool sent = false;
    if (!m_pointer.pending) {
        // Only one question of each kind is ever on its way, so replies cannot pile up between
        // calls.
        m_pointer.pending = xcb_query_pointer(m_connection, m_root).sequence;
        m_pointer.pendingAskedAtMs = nowMs;
        sent = true;
    }
    if (!m_compositor.pending) {
        m_compositor.pending = xcb_get_selection_owner(m_connection, m_compositorSelection).sequence;
        m_compositor.pendingAskedAtMs = nowMs;
        sent = true;
    }
    // Nothing new queued means nothing to flush.
    if (sent)
        xcb_flush(m_connection);
}

void X11AnswersAhead::askAhead(std::int64_t nowMs)
{
    if (!connect())
        return;
    collect();
    send(nowMs);
}

void X11AnswersAhead::waitForPointer(std::int64_t nowMs)
{
    // A question still on its way was asked too long ago to be of use.
    if (m_pointer.pending)
        xcb_discard_reply(m_connection, m_pointer.pending);
    xcb_query_pointer_reply_t* p
        = xcb_query_pointer_reply(m_connection, xcb_query_pointer(m_connection, m_root), nullptr);
    m_pointer.pending = 0;
    if (p && p->same_screen) {
        m_pointer.value = QPoint(p->root_x, p->root_y);
        // Stamped with the caller's time, since this answer was asked just now.
        m_pointer.askedAtMs = nowMs;
    }
    std::free(p);
}

void X11AnswersAhead::waitForCompositor(std::int64_t nowMs)
{
    if (m_compositor.pending)
        xcb_discard_reply(m_connection, m_compositor.pending);
    xcb_get_selection_owner_reply_t* o = xcb_get_selection_owner_reply(
        m_connection, xcb_get_selection_owner(m_connection, m_compositorSelection), nullptr);
    m_compositor.pending = 0;
    if (o) {
        m_compositor.value = o->owner != XCB_NONE;
        m_compositor.askedAtMs = nowMs;
    }
    std::free(o);
}

std::optional<QPoint> X11AnswersAhead::pointer(std::int64_t nowMs)
{
    if (!connect())
        return m_pointer.value;
    collect();
    // An answer asked at 1000 ms is fresh at 3400 ms (2400 ≤ 2500) and needs no wait; at 3600 ms
    // it is refetched.
    if (!fresh(m_pointer, nowMs))
        waitForPointer(nowMs);
    // Sent after any wait, so the next call will most likely find an answer already in.
    send(nowMs);
    return m_pointer.value;
}

bool X11AnswersAhead::compositing(std::int64_t nowMs)
{
    if (!connect())
        return m_compositor.value.value_or(false);
    collect();
    if (!fresh(m_compositor, nowMs))
        waitForCompositor(nowMs);
    send(nowMs);
    return m_compositor.value.value_or(false);
}
