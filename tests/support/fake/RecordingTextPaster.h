#pragma once
// A paste that records what it was asked to do, in order, for tests that do
// not need an X server: clipboard texts, activations, paste preparations and presses.

#include "platform/TextPaster.h"

#include <QStringList>

class RecordingTextPaster : public TextPaster {
public:
    QStringList calls;
    QString clipboard;
    bool targetRunning = true;
    bool windowManager = true;
    int pastes = 0;
    bool keysPosted = true; // what the paste reports
    QString chord = QStringLiteral("Ctrl+V"); // and the keys it names
    // Called as the text is handed over (the clipboard set), before the paste key.
    std::function<void()> onClipboard;

    void setClipboardText(const QString& text) override
    {
        clipboard = text;
        calls << QStringLiteral("clipboard:") + text;
        if (onClipboard)
            onClipboard();
    }
    bool isRunning(const FrontmostApplication&) override { return targetRunning; }
    bool activate(const FrontmostApplication& target) override
    {
        calls << QStringLiteral("activate:%1").arg(target.pid);
        return windowManager;
    }
    void postPaste(const std::optional<FrontmostApplication>&, std::function<void(const PasteResult&)> done) override
    {
        ++pastes;
        calls << QStringLiteral("paste");
        done({keysPosted, chord});
    }
    void preparePaste(const std::optional<FrontmostApplication>& target) override
    {
        calls << QStringLiteral("prepare:%1").arg(target ? target->pid : 0);
        if (onPrepare)
            onPrepare();
    }
    std::function<void()> onPrepare;
    int leftDownReleases = 0;
    void releaseKeysLeftDown() override { ++leftDownReleases; }
};
