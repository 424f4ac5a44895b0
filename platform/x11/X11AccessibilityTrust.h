#pragma once
#include "platform/AccessibilityTrust.h"

class X11AccessibilityTrust : public AccessibilityTrust {
public:
    bool isProcessTrusted() override;
    // There is no grant to offer: the answer is the same as isProcessTrusted().
    bool isProcessTrustedWithPrompt() override { return isProcessTrusted(); }
    bool resetEntry(const QString&) override { return false; }
};
