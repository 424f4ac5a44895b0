#pragma once
// Secrets kept out of texts that come from a peer: a proxy or service may echo
// the credential it was sent (in an error body, a header, a stream frame), and
// such texts are logged, shown and kept. Each place that makes a text out of a
// peer's reply passes it through scrub() once; the log and the screen then
// only ever see the cleaned text.

#include <QString>

namespace SecretText {

inline constexpr const char* kMark = "[REDACTED]";
// Shorter values are not treated as secrets: replacing them would garble text.
inline constexpr int kShortestSecret = 8;

// A credential of this run (the user's API key, the device token): removed
// from every later scrub. Safe from any thread.
void remember(const QString& secret);

// What scrub() looks for. A transcript is a person's words: a remembered
// secret can never be said, while the patterns could ("the pall bearer came").
enum class Scope { everything, rememberedOnly };

// `text` without any remembered secret and (for `everything`) any "Bearer"
// credential and any device token.
QString scrub(const QString& text, Scope scope = Scope::everything);

} // namespace SecretText
