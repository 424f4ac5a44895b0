#pragma once
// Reads of another client's window, each under an error trap of its own: a
// window that has gone gives none instead of ending the process. Not for a
// caller that already holds a trap (traps do not nest).

#include <QString>

#include <X11/Xlib.h>

#include <optional>
#include <utility>
#include <vector>

namespace X11WindowQueries {

// Up to `maxItems` 32-bit items of a property (Xlib hands them back as longs);
// empty when the property is missing, of another type or format, or the window has gone.
std::vector<unsigned long> items(Display* display, Window window, Atom property, Atom type, long maxItems);
// The whole list of 32-bit items of a property: empty when the property is
// missing; none when it has another type or format, holds more than `limit`
// items, or the window has gone.
std::optional<std::vector<unsigned long>> list(Display* display, Window window, Atom property, Atom type, long limit);
// The property's one item.
std::optional<unsigned long> item(Display* display, Window window, Atom property, Atom type);
std::optional<unsigned long> item(Display* display, Window window, const char* property, Atom type);

// WM_CLASS as (instance, class); none when the window has none. `gone` is
// set when the window no longer exists.
std::optional<std::pair<QString, QString>> windowClass(Display* display, Window window, bool* gone = nullptr);

bool exists(Display* display, Window window);
// The window's parent; none when it has gone.
std::optional<Window> parentOf(Display* display, Window window);
// WM_CLASS of the window or of the nearest ancestor that has one (the focus
// may sit on a child of the application's top-level window); empty when none has.
std::pair<QString, QString> nearestWindowClass(Display* display, Window window);
// The keyboard focus is on `window` or a window inside it (a toolkit's
// focus proxy), or follows the pointer (where the keys go is not told).
bool focusWithin(Display* display, Window window);
// A window manager following the desktop's conventions runs: the root's check
// window names itself.
bool hasWindowManager(Display* display);

} // namespace X11WindowQueries
