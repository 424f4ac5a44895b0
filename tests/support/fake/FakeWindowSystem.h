#pragma once
// A desktop whose front application the test decides.
#include "platform/WindowSystem.h"

class FakeWindowSystem : public WindowSystem {
public:
    std::optional<FrontmostApplication> front;
    std::vector<StackedApplication> stacked; // topmost first
    int queries = 0;

    std::optional<FrontmostApplication> frontmostApplication() override
    {
        ++queries;
        return front;
    }
    std::vector<StackedApplication> visibleApplications() override { return stacked; }
};
