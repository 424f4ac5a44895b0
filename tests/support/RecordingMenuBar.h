#pragma once
// Test doubles of the menu-bar interface that record every call in order.

#include "Core/Common/RecordingFeedback.h"

#include <QMutex>
#include <QStringList>

#include <functional>

class CallJournal {
public:
    QStringList calls;
    // Runs as each call is noted: what the rest of the engine had done by then.
    std::function<void(const QString& call)> onNote;
    void note(const QString& call)
    {
        calls << call;
        if (onNote)
            onNote(call);
    }
};

class RecordingStatusBar : public StatusBarController {
public:
    explicit RecordingStatusBar(CallJournal& journal) : m_journal(journal) {}
    Action onStart, onStop, onSettingsChanged;
    RetryAction onRetry;
    Updater* updater = nullptr;
    std::optional<ShortcutConflict> conflict;
    void setUpdaterController(Updater* u) override { updater = u; m_journal.note(QStringLiteral("statusBar.setUpdater")); }
    void setOnRetryTranscription(RetryAction a) override { onRetry = std::move(a); }
    void updateState(RecordingState s) override { m_journal.note(QStringLiteral("statusBar.updateState:") + rawValue(s)); }
    void showConflictWarning(const std::optional<ShortcutConflict>& c) override
    {
        conflict = c;
        m_journal.note(QStringLiteral("statusBar.showConflictWarning"));
    }
    int shortcutChanges = 0;
    void shortcutChanged() override { ++shortcutChanges; }

private:
    CallJournal& m_journal;
    mutable QMutex m_levelsMutex;
    QList<float> m_levels;
};

class RecordingPill : public MenuBarPill {
public:
    explicit RecordingPill(CallJournal& journal) : m_journal(journal) {}
    Action onStart, onStop;
    // Levels come on the recorder's capture thread.
    QList<float> levels() const
    {
        QMutexLocker lock(&m_levelsMutex);
        return m_levels;
    }
    void setOnStartRecording(Action a) override { onStart = std::move(a); }
    void setOnStopRecording(Action a) override { onStop = std::move(a); }
    void show() override { m_journal.note(QStringLiteral("pill.show")); }
    void hide() override { m_journal.note(QStringLiteral("pill.hide")); }
    void showIdle() override { m_journal.note(QStringLiteral("pill.showIdle")); }
    void showRecording() override { m_journal.note(QStringLiteral("pill.showRecording")); }
    void showProcessing() override { m_journal.note(QStringLiteral("pill.showProcessing")); }
    void updateMicName() override { m_journal.note(QStringLiteral("pill.updateMicName")); }
    void updateAudioLevel(float level) override
    {
        QMutexLocker lock(&m_levelsMutex);
        m_levels << level;
    }
    void showStatus(const QString& text, double seconds) override
    {
        m_journal.note(QStringLiteral("pill.showStatus:%1:%2").arg(text).arg(seconds));
    }
    void showAccessibilityWarning() override { m_journal.note(QStringLiteral("pill.showAccessibilityWarning")); }
    void showMicrophoneWarning() override { m_journal.note(QStringLiteral("pill.showMicrophoneWarning")); }
    void clearAccessibilityWarning() override { m_journal.note(QStringLiteral("pill.clearAccessibilityWarning")); }
    void clearMicrophoneWarning() override { m_journal.note(QStringLiteral("pill.clearMicrophoneWarning")); }

private:
    CallJournal& m_journal;
    mutable QMutex m_levelsMutex;
    QList<float> m_levels;
};

class RecordingIndicator : public FloatingIndicator {
public:
    explicit RecordingIndicator(CallJournal& journal) : m_journal(journal) {}
    void hide() override { m_journal.note(QStringLiteral("indicator.hide")); }
    void showError(const QString& m) override { m_journal.note(QStringLiteral("indicator.showError:") + m); }
    void showRetryableError(const QString& m) override { m_journal.note(QStringLiteral("indicator.showRetryableError:") + m); }
    void showWarning(const QString& m) override { m_journal.note(QStringLiteral("indicator.showWarning:") + m); }
    void showMicSuggestion(const QString& d) override { m_journal.note(QStringLiteral("indicator.showMicSuggestion:") + d); }

private:
    CallJournal& m_journal;
    mutable QMutex m_levelsMutex;
    QList<float> m_levels;
};
