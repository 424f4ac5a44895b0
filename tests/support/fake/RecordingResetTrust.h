#pragma once
// Keyboard access always granted; the resets of its records asked for, and
// whether the records stay after one.
#include "platform/AccessibilityTrust.h"

#include <QStringList>

class RecordingResetTrust : public AccessibilityTrust {
public:
    QStringList resets;
    bool keepsRecords = false;
    bool isProcessTrusted() override { return true; }
    bool isProcessTrustedWithPrompt() override { return true; }
    bool resetEntry(const QString& id) override
    {
        resets << id;
        return keepsRecords;
    }
};
