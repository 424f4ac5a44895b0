#pragma once
// The accessibility client (libatspi) is a module of its own,
// liborvane_accessibility.so, mapped by the first read of another program's
// focused field (OnDemandFocusedFieldReader.cpp). This is what it exports.

#include "platform/FocusedFieldReader.h"

#include <chrono>
#include <optional>

namespace FocusedFieldModule {

// Raised whenever `Entry` changes shape.
inline constexpr int kInterfaceVersion = 1;
inline constexpr const char* kFileName = "liborvane_accessibility.so";
inline constexpr const char* kEntrySymbol = "orvane_accessibility_module";

struct Entry {
    int version;
    // Process `pid`'s application on the accessibility bus, read on the calling
    // thread (always the same one: libatspi is not made for several) until `deadline`.
    std::optional<FocusedFieldReader::Application> (*read)(qint64 pid, std::chrono::steady_clock::time_point deadline);
};

} // namespace FocusedFieldModule
