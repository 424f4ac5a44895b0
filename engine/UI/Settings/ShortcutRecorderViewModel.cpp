#include "UI/Settings/ShortcutRecorderViewModel.h"

#include "Shared/KeyLabels.h"
#include "platform/KeyboardGrab.h"
#include "platform/LocalKeyMonitor.h"

#include <QPointer>
#include <QTimer>

ShortcutRecorderViewModel::ShortcutRecorderViewModel(ShortcutConflictDetector& detector, QObject* parent)
    : QObject(parent)
    , m_detector(detector)
{
    // The field names its key as the keyboard layout prints it.
    connect(&KeyLabels::instance(), &KeyLabels::changed, this, &ShortcutRecorderViewModel::changed);
}

// A form that goes away mid-capture must not leave the global shortcut switched off.
ShortcutRecorderViewModel::~ShortcutRecorderViewModel()
{
    if (m_isRecording && suppressShortcut)
        suppressShortcut(false);
}

QVariantList ShortcutRecorderViewModel::conflictEntries() const
{
    QVariantList entries;
    for (const ShortcutConflict& conflict : m_conflicts) {
        entries.append(QVariantMap{
            {QStringLiteral("message"), conflict.message()},
            {QStringLiteral("blocked"), conflict.severity == ConflictSeverity::blocked},
            {QStringLiteral("suggestion"),
             conflict.suggestion ? QStringLiteral("Try ") + conflict.suggestion->displayName + QStringLiteral(" instead")
                                 : QString()},
        });
    }
    return entries;
}

void ShortcutRecorderViewModel::click()
{
    if (m_isRecording)
        stopRecording();
    else
        startRecording();
}

void ShortcutRecorderViewModel::applySuggestion(int index)
{
    if (index < 0 || index >= m_conflicts.size() || !m_conflicts.at(index).suggestion)
        return;
    useSuggestion(*m_conflicts.at(index).suggestion);
}

void ShortcutRecorderViewModel::disappeared()
{
    if (m_isRecording)
        stopRecording();
}

void ShortcutRecorderViewModel::startRecording()
{
    // The other field stops first: its stop gives the shortcut back.
    if (onCaptureStarted)
        onCaptureStarted();
    m_isRecording = true;
    m_showRejection = false;
    if (suppressShortcut)
        suppressShortcut(true);
    QPointer<ShortcutRecorderViewModel> self(this);
    const LocalKeyMonitor::Handler handler = [self](const KeyStroke::Stroke& stroke) {
        return self && self->m_isRecording && self->handleStroke(stroke);
    };
    m_monitor = std::make_unique<LocalKeyMonitor>(handler, handler);
    // Combinations another program holds must reach the field too, to be named as taken.
    m_grab = std::make_unique<KeyboardGrab>(this, [this] { stopRecording(); });
    emit changed();
}

void ShortcutRecorderViewModel::stopRecording()
{
    // An idle field leaves the shortcut alone: a capture elsewhere may have it aside.
    if (!m_isRecording)
        return;
    m_isRecording = false;
    if (suppressShortcut)
        suppressShortcut(false);
    m_monitor.reset();
    m_grab.reset();
    emit changed();
}

void ShortcutRecorderViewModel::setConflicts(QList<ShortcutConflict> conflicts)
{
    m_conflicts = std::move(conflicts);
    emit changed();
}

void ShortcutRecorderViewModel::reject(const QString& text)
{
    m_rejectionMessage = text;
    m_showRejection = true;
    emit changed();
}

void ShortcutRecorderViewModel::clearRejection()
{
    m_showRejection = false;
    emit changed();
}

void ShortcutRecorderViewModel::later(std::function<void()> work)
{
    QTimer::singleShot(0, this, std::move(work));
}
