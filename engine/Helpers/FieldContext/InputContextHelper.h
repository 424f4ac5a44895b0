#pragma once
// Reads what kind of text field a dictation is going into: the target
// application's name and the placeholder, description and role of its focused
// element, sent as hints with the formatting call. Stateless; any thread (the
// pipeline calls it off the main thread). A program that does not answer
// costs at most kReadBound, and the context then holds the name only.

#include "Helpers/FieldContext/InputFieldContext.h"

#include <chrono>
#include <optional>

class FocusedFieldReader;

namespace InputContextHelper {

inline constexpr std::chrono::milliseconds kReadBound{1000};

// None when no running process has that id.
std::optional<InputFieldContext> getInputContext(qint64 pid);
std::optional<InputFieldContext> getInputContext(qint64 pid, FocusedFieldReader& reader);

} // namespace InputContextHelper
