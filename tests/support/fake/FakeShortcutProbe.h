#pragma once
// The desktop's shortcuts as a set of combinations other programs hold.

#include "platform/ShortcutGrabProbe.h"

#include <set>
#include <utility>

class FakeShortcutProbe : public ShortcutGrabProbe {
public:
    std::set<std::pair<std::uint16_t, std::uint64_t>> taken;
    bool isTakenByAnotherClient(std::uint16_t keyCode, std::uint64_t modifiers) override
    {
        return taken.count({keyCode, modifiers}) > 0;
    }
};
