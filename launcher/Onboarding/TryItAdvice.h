#pragma once
// What the last page says about a Try It that produced no text: what went
// wrong, in the engine's own words, and what to do about it (add a key, place
// the model, check the microphone), read from the engine's fixed messages.

#include <QString>
#include <optional>

namespace TryItAdvice {

// `message`: the engine's last message, without its parentheses; none when
// nothing at all came back.
QString warning(const std::optional<QString>& message);

// A result in parentheses is one of the engine's messages, not dictated text.
bool isEngineMessage(const QString& result);

} // namespace TryItAdvice
