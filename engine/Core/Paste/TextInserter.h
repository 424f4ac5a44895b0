#pragma once
// The last step of a dictation: the final text on the clipboard, the saved
// target application brought back to the front and, a moment later, the paste
// key pressed for it. Callable on its own by anything that delivers text.
// Main thread.

#include "platform/Scheduler.h"
#include "platform/WindowSystem.h"
#include "Shared/LivenessToken.h"

#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class TextPaster;

class TextInserter {
public:
    // Time for the target to come to the front and take the keyboard focus.
    static constexpr std::chrono::milliseconds kPasteDelay{200};

    // Pastes through `paster`; `scheduler` runs the paste's delay.
    TextInserter(Scheduler& scheduler, TextPaster& paster);
    ~TextInserter();
    TextInserter(const TextInserter&) = delete;
    TextInserter& operator=(const TextInserter&) = delete;

    // Trims the text; nothing happens when nothing is left. `done` hears
    // whether the paste keys went out, once the paste was tried.
    using Done = std::function<void(bool pasted)>;
    void insertText(const QString& text, const std::optional<FrontmostApplication>& target, Done done = {});
    // Called when the paste keys could not be posted (another program kept the
    // keyboard, say), with the chord the target's window pastes with (empty
    // when none was chosen); the text is still on the clipboard.
    void setNotPastedHandler(std::function<void(const QString& chord)> handler) { m_notPasted = std::move(handler); }

private:
    void postPaste(const std::optional<FrontmostApplication>& target, const QString& text, const Done& done);
    static void showTranscriptionNotification(const QString& text);
    Scheduler& scheduler() const { return m_scheduler; }
    TextPaster& paster() const { return m_paster; }

    Scheduler& m_scheduler;
    TextPaster& m_paster;
    // The delayed paste holds this weakly.
    std::function<void(const QString& chord)> m_notPasted;
    LivenessToken m_alive;
};
