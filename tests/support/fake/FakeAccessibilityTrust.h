#pragma once
// An Accessibility grant the test decides (a running X server always grants
// it), with the prompts it was asked for.
#include "platform/AccessibilityTrust.h"

class FakeAccessibilityTrust : public AccessibilityTrust {
public:
    bool trusted = true;
    int prompts = 0;
    bool isProcessTrusted() override { return trusted; }
    bool isProcessTrustedWithPrompt() override
    {
        ++prompts;
        return trusted;
    }
    bool resetEntry(const QString&) override { return false; }
};
