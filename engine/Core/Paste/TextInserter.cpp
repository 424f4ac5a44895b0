#include "Core/Paste/TextInserter.h"

#include "Core/Common/TranscriptionRules.h"
#include "Helpers/Base/DebugLog.h"
#include "Shared/PeerText.h"
#include "platform/TextPaster.h"

TextInserter::TextInserter(Scheduler& scheduler, TextPaster& paster)
    : m_scheduler(scheduler)
    , m_paster(paster)
{
    m_paster.setNoteSink([](const QString& line) { debugLog(line); });
    // A former run ended in the middle of a paste's keys: none stays down.
    m_paster.releaseKeysLeftDown();
}

TextInserter::~TextInserter() = default;

void TextInserter::insertText(const QString& text, const std::optional<FrontmostApplication>& target, Done done)
{
    const QString trimmed = TranscriptionRules::trimmed(TranscriptionRules::withoutControlCharacters(text));
    if (trimmed.isEmpty()) {
        debugLog(QStringLiteral("Text is empty after trimming, skipping insertion"));
        if (done)
            done(false);
        return;
    }
    // The delay counts from the hand-over: the clipboard and the activation
    // below are round trips to the X server, done while it runs.
    scheduler().scheduleExactly(kPasteDelay, m_alive.guard([this, target, trimmed, done = std::move(done)] {
        postPaste(target, trimmed, done);
    }));
    paster().setClipboardText(trimmed);
    // The length only: the log's tail leaves the machine in crash reports.
    debugLog(QStringLiteral("Text copied to clipboard: [%1 chars]").arg(TranscriptionRules::characterCount(trimmed)));

    if (target && paster().isRunning(*target)) {
        debugLog(QStringLiteral("Activating target app: %1 (PID: %2)")
                     .arg(target->name.isEmpty() ? QStringLiteral("unknown") : PeerText::clean(target->name))
                     .arg(target->pid));
        paster().activate(*target);
    }
    // Inside the delay, so the paste itself is only the key press.
    paster().preparePaste(target);
}

void TextInserter::postPaste(const std::optional<FrontmostApplication>& target, const QString& text, const Done& done)
{
    debugLog(QStringLiteral("Posting paste keys through XTest..."));
    paster().postPaste(target, m_alive.guard([this, text, done](const PasteResult& result) {
        if (result.posted) {
            debugLog(QStringLiteral("XTest paste keys posted"));
        } else {
            debugLog(QStringLiteral("Paste keys not posted; the text stays on the clipboard"));
            if (m_notPasted)
                m_notPasted(result.chord);
        }
        showTranscriptionNotification(text);
        if (done)
            done(result.posted);
    }));
}

void TextInserter::showTranscriptionNotification(const QString& text)
{
    debugLog(QStringLiteral("Transcription ready in clipboard: [%1 chars]").arg(TranscriptionRules::characterCount(text)));
}
