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

} // namespace X11WindowQueries
