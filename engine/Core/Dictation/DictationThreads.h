#pragma once
// The threads dictations run on: a pool of their own, so that a dictation
// never waits behind the global pool's other work (keychain calls, saves),
// with idle threads kept for a while, so a dictation soon after another
// starts on a thread that is already there.

#include <functional>

namespace DictationThreads {
// How long an idle thread is kept for the next dictation.
constexpr int kIdleExpiryMs = 60'000;
// Dictations overlap only when one is cancelled while the next starts; a
// cancelled run may take a while to end, so room is left for several.
constexpr int kMaxThreads = 16;

void run(std::function<void()> work);
} // namespace DictationThreads
