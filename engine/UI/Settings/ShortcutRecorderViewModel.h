#pragma once
// What both shortcut fields of the settings form share: capture on a click
// with the engine's global shortcut standing aside meanwhile, an
// application-local key monitor and the keyboard grabbed for the one capture
// (focus leaving the window ends it), and the list of clashes
// shown under the field with a one-click alternative. Main thread only.

#include "Core/Common/ShortcutConflict.h"
#include "Shared/KeyStroke.h"

#include <QObject>
#include <QVariantList>
#include <functional>
#include <memory>

class KeyboardGrab;
class LocalKeyMonitor;
class ShortcutConflictDetector;

class ShortcutRecorderViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isRecording READ isRecording NOTIFY changed)
    Q_PROPERTY(QString displayText READ displayText NOTIFY changed)
    // Each: message, blocked (Boolean), suggestion (the button's title; empty: no button).
    Q_PROPERTY(QVariantList conflicts READ conflictEntries NOTIFY changed)
    // Why the last key was refused; it goes when capture starts again or a key is taken.
    Q_PROPERTY(bool showRejection READ showRejection NOTIFY changed)
    Q_PROPERTY(QString rejectionMessage READ rejectionMessage NOTIFY changed)

public:
    explicit ShortcutRecorderViewModel(ShortcutConflictDetector& detector, QObject* parent = nullptr);
    ~ShortcutRecorderViewModel() override;

    bool isRecording() const { return m_isRecording; }
    virtual QString displayText() const = 0;
    QList<ShortcutConflict> conflicts() const { return m_conflicts; }
    QVariantList conflictEntries() const;
    bool showRejection() const { return m_showRejection; }
    QString rejectionMessage() const { return m_rejectionMessage; }

    // A click on the field: starts capture, or ends it keeping the old value.
    Q_INVOKABLE void click();
    Q_INVOKABLE void applySuggestion(int index);
    // The field left the screen: a capture still running ends with it.
    Q_INVOKABLE void disappeared();

    void startRecording();
    void stopRecording();

    // One key event during capture; true when it is taken (no window sees it).
    virtual bool handleStroke(const KeyStroke::Stroke& stroke) = 0;

    // Told when this field starts capturing (the form ends the other field's capture).
    std::function<void()> onCaptureStarted;
    // Told true when a capture starts and false when it ends: the engine's
    // global shortcut stands aside meanwhile, so its keys reach the field.
    std::function<void(bool suppress)> suppressShortcut;

signals:
    void changed();

protected:
    ShortcutConflictDetector& detector() const { return m_detector; }
    void setConflicts(QList<ShortcutConflict> conflicts);
    void reject(const QString& text);
    void clearRejection();
    virtual void useSuggestion(const SuggestedShortcut& suggestion) = 0;
    // Runs `work` on the main queue after the key event has been dealt with.
    void later(std::function<void()> work);

private:
    ShortcutConflictDetector& m_detector;
    bool m_isRecording = false;
    std::unique_ptr<LocalKeyMonitor> m_monitor;
    std::unique_ptr<KeyboardGrab> m_grab;
    QList<ShortcutConflict> m_conflicts;
    bool m_showRejection = false;
    QString m_rejectionMessage;
};
