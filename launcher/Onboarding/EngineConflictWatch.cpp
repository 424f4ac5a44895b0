/*
 * Holds the engine's latest shortcut-conflict report, read from the engine's settings. start
 * installs, once, an observer for the engine's conflict-checked notice; both start and each such
 * notice reread the setting and emit changed. stop releases the observer but keeps the last
 * conflict. The queries answer only when that conflict matches the asked key code and modifiers.
 */
#include "launcher/Onboarding/EngineConflictWatch.h"

#include "launcher/Engine/EngineDefaults.h"
#include "launcher/Onboarding/ShortcutNames.h"
#include "Shared/BundleIdentifiers.h"
#include "Shared/Defaults.h"
#include "Shared/KeyLabels.h"
#include "Shared/OrvaneNotification.h"
#include "Shared/SharedSettingsKeys.h"
#include "platform/SessionBus.h"

EngineConflictWatch::EngineConflictWatch(QObject* parent)
    : QObject(parent)
{
    // Its suggestion names a key as the keyboard layout prints it.
    connect(&KeyLabels::instance(), &KeyLabels::changed, this, &EngineConflictWatch::changed);
}

EngineConflictWatch::~EngineConflictWatch() = default;

void EngineConflictWatch::start()
{
    // The observer is made only once, so a repeated start neither duplicates the connection nor
    // skips the refresh.
    if (!m_observer) {
        m_observer = new NoticeObserver(this);
        // Notices sent by any other bus name are ignored.
        m_observer->acceptOnlyFrom(QString::fromLatin1(BundleId::engine));
        m_observer->observe(OrvaneNotification::shortcutConflictChecked);
        connect(m_observer, &NoticeObserver::noticeReceived, this, [this] { refresh(); });
    }
    refresh();
}

void EngineConflictWatch::stop()
{
    NoticeObserver::release(m_observer, this);
}

void EngineConflictWatch::refresh()
{
    const auto suite = EngineDefaults::readEngineSettings();
    // A missing engine file clears the conflict; changed is emitted even when nothing differs.
    m_conflict = suite ? ToggleShortcutConflict::fromMap(suite->object(SharedSettingsKeys::toggleShortcutConflict))
                       : std::nullopt;
    emit changed();
}

std::optional<ToggleShortcutConflict> EngineConflictWatch::conflictFor(quint16 keyCode, quint64 modifiers) const
{
    // A conflict about another combination answers none, so only the shortcut that was checked
    // shows a message.
    if (m_conflict && m_conflict->isAbout(keyCode, modifiers))
        return m_conflict;
    return std::nullopt;
}

QString EngineConflictWatch::messageFor(quint16 keyCode, quint64 modifiers) const
{
    const auto conflict = conflictFor(keyCode, modifiers);
    return conflict ? conflict->message : QString();
}

QString EngineConflictWatch::suggestionTitleFor(quint16 keyCode, quint64 modifiers) const
{
    const auto conflict = conflictFor(keyCode, modifiers);
    // A conflict without a suggested key gives an empty title. Otherwise it reads "Try <key>
    // instead", with the key named as the current layout prints it.
    if (!conflict || !conflict->suggestionKeyCode)
        return QString();
    return QStringLiteral("Try ") + ShortcutNames::displayString(*conflict->suggestionKeyCode, conflict->suggestionModifiers)
        + QStringLiteral(" instead");
}
