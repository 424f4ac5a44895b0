#pragma once
// An Accessibility grant the test decides (there unless told otherwise).

#include "platform/AccessibilityTrust.h"

class FixedAccessibilityTrust : public AccessibilityTrust {
public:
    bool trusted = true;
    bool isProcessTrusted() override { return trusted; }
    bool isProcessTrustedWithPrompt() override { return trusted; }
    bool resetEntry(const QString&) override { return false; }
};
