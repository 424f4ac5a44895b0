/*
 * Reads properties, WM_CLASS and tree links of windows that may belong to other clients, each
 * under its own X11ErrorTrap whose sync() decides whether the answer counts. items() and list()
 * both read 32-bit properties. items() returns empty for anything it cannot read, while list()
 * tells a missing property (empty) from an unreadable one (none). item() builds on items() with a
 * limit of one, and hasWindowManager() builds on item(). nearestWindowClass() and focusWithin()
 * walk up through parentOf() for at most 16 levels, stopping at the root.
 */
#include "platform/x11/X11WindowQueries.h"

#include "platform/x11/X11ErrorTrap.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

namespace X11WindowQueries {

std::vector<unsigned long> items(Display* display, Window window, Atom property, Atom type, long maxItems)
{
    Atom actualType = 0;
    int actualFormat = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> values;
    X11ErrorTrap trap(display);
    // Offset and length count 32-bit units, so maxItems caps the number of items. With a fixed
    // type, a property of another type returns no data, and actualType then reports its real type.
    const int status = XGetWindowProperty(display, window, property, 0, maxItems, False, type, &actualType,
                                          &actualFormat, &count, &remaining, &data);
    // Both must pass: the trap's sync catches an error from a window that has gone even when the
    // call's own status reads Success. Format 32 data comes back as an array of C longs, one per
    // item.
    if (trap.sync() == Success && status == Success && actualType == type && actualFormat == 32 && data) {
        const auto* longs = reinterpret_cast<const unsigned long*>(data);
        values.assign(longs, longs + count);
    }
    // Xlib may hand back a buffer even when the checks fail, so it is freed on every path.
    if (data)
        XFree(data);
    return values;
}

std::optional<std::vector<unsigned long>> list(Display* display, Window window, Atom property, Atom type, long limit)
{
    Atom actualType = 0;
    int actualFormat = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    X11ErrorTrap trap(display);
    // AnyPropertyType makes a type mismatch show in actualType instead of reading as nothing, so a
    // wrong type can be told apart from an absent property.
    const int status = XGetWindowProperty(display, window, property, 0, limit, False, AnyPropertyType, &actualType,
                                          &actualFormat, &count, &remaining, &data);
    std::optional<std::vector<unsigned long>> values;
    // From a readable answer, None means absent and gives an empty list. A matching type and
    // format with nothing left unread is taken whole. Anything else leaves the result as none.
    if (trap.sync() == Success && status == Success) {
        if (actualType == None) {
            values.emplace(); // no such property
        } else if (actualType == type && actualFormat == 32 && remaining == 0 && count <= (unsigned long)limit
                   && (count == 0 || data)) {
            // A nonzero remaining means the property holds more than limit items, and it is
            // refused rather than cut; e.g. limit 64 with 70 atoms gives none.
            const auto* longs = reinterpret_cast<const unsigned long*>(data);
            values.emplace(longs, longs + count);
        }
    }
    if (data)
        XFree(data);
    return values;
}

std::optional<unsigned long> item(Display* display, Window window, Atom property, Atom type)
{
    // With a limit of one, a property holding several items still yields its first; the size check
    // only turns the empty cases into none.
    const std::vector<unsigned long> values = items(display, window, property, type, 1);
    if (values.size() != 1)
        return std::nullopt;
    return values.front();
}

std::optional<unsigned long> item(Display* display, Window window, const char* property, Atom type)
{
    // Interning with only_if_exists False creates the atom on the server if no client has made it
    // yet.
    return item(display, window, XInternAtom(display, property, False), type);
}

std::optional<std::pair<QString, QString>> windowClass(Display* display, Window window, bool* gone)
{
    XClassHint hint{nullptr, nullptr};
    X11ErrorTrap trap(display);
    const Status ok = XGetClassHint(display, window, &hint);
    // A trapped error means the window is gone. A plain false status means the window has no
    // WM_CLASS: gone stays false and the result is none.
    const bool missing = trap.sync() != Success;
    if (gone)
        *gone = missing;
    std::optional<std::pair<QString, QString>> found;
    if (!missing && ok) {
        // A missing half becomes an empty string, so a window with only a class still counts as
        // found.
        found = std::pair{QString::fromLocal8Bit(hint.res_name ? hint.res_name : ""),
                          QString::fromLocal8Bit(hint.res_class ? hint.res_class : "")};
    }
    if (hint.res_name)
        XFree(hint.res_name);
    if (hint.res_class)
        XFree(hint.res_class);
    return found;
}

bool exists(Display* display, Window window)
{
    XWindowAttributes attributes;
    X11ErrorTrap trap(display);
    const Status ok = XGetWindowAttributes(display, window, &attributes);
    return trap.sync() == Success && ok;
}

std::optional<Window> parentOf(Display* display, Window window)
{
    Window parent = 0, root = 0;
    Window* children = nullptr;
    unsigned count = 0;
    X11ErrorTrap trap(display);
    const Status ok = XQueryTree(display, window, &root, &parent, &children, &count);
    // The child list is freed before the check because it is not wanted on any path; only the
    // parent is used.
    if (children)
        XFree(children);
    if (trap.sync() != Success || !ok)
        return std::nullopt;
    return parent;
}

std::pair<QString, QString> nearestWindowClass(Display* display, Window window)
{
    const Window root = DefaultRootWindow(display);
    // The 16-level cap bounds the walk over a deep or changing tree. Reaching window 0 or the root
    // ends it with an empty pair.
    for (int depth = 0; window && window != root && depth < 16; ++depth) {
        bool gone = false;
        if (const auto found = windowClass(display, window, &gone))
            return *found;
        // A window reported gone has no parent to ask, so the walk stops there.
        const std::optional<Window> parent = gone ? std::nullopt : parentOf(display, window);
        if (!parent)
            break;
        window = *parent;
    }
    return {};
}

bool focusWithin(Display* display, Window window)
{
    Window focus = 0;
    int revert = 0;
    // No focus comes back as None (0), which skips the loop below and gives false.
    XGetInputFocus(display, &focus, &revert);
    // Keys follow the pointer there: which window gets them is not told.
    if (focus == PointerRoot)
        return true;
    const Window root = DefaultRootWindow(display);
    // Matches when `window` is the focus or one of the focus's ancestors within 16 levels; a
    // failed parent lookup ends the walk with false.
    for (int depth = 0; focus && focus != root && depth < 16; ++depth) {
        if (focus == window)
            return true;
        const std::optional<Window> parent = parentOf(display, focus);
        if (!parent)
            return false;
        focus = *parent;
    }
    return false;
}

bool hasWindowManager(Display* display)
{
    // The root names a check window, and that window must name itself. A value left behind by a
    // manager that has exited points at a window that is gone or reused, and gives false.
    const auto check = item(display, DefaultRootWindow(display), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
    if (!check || *check == 0)
        return false;
    const auto self = item(display, Window(*check), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
    return self && *self == *check;
}

} // namespace X11WindowQueries
