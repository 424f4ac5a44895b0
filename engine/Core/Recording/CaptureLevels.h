#pragma once
// The input level comes on the recorder's capture thread, about every 50 ms:
// straight to the pill's meter while recording, and its peak kept for the stop.

#include <atomic>

class MenuBarPill;

struct CaptureLevels {
    std::atomic<bool> shown{false};
    std::atomic<float> peak{0};
    void take(float level, MenuBarPill& pill);
};
