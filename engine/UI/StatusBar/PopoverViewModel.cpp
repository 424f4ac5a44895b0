/*
 * Holds the popover's state in fields that most setters change only when the value differs, each
 * with its own signal, and turns the view's invocable calls into the status bar's action
 * callbacks. recentRows and audioDeviceRows are rebuilt from the stored lists on every read.
 * selectedDeviceIndex is derived from the device list and the selected UID, so both of their
 * setters compare it before and after. AppSettings supplies the initial microphone, the keyring's
 * lock state and its unlock, and receives the user's microphone choice.
 */
#include "UI/StatusBar/PopoverViewModel.h"

#include "Helpers/Settings/AppSettings.h"
#include "UI/History/EntryPresentation.h"

#include <QLocale>
#include <QPointer>

PopoverViewModel::PopoverViewModel(AppSettings& settings, QObject* parent)
    : QObject(parent)
    , m_settings(settings)
    , m_selectedDeviceUID(settings.audioInputDeviceUID())
{
    // A lock change re-announces both keyringLocked and keyringUnlocking, which share this one
    // signal.
    connect(&settings.apiKeyKeyringStatus(), &ApiKeyKeyringStatus::lockedChanged, this,
            &PopoverViewModel::keyringChanged);
}

bool PopoverViewModel::keyringLocked() const { return m_settings.apiKeyKeyringLocked(); }

void PopoverViewModel::unlockKeyring()
{
    if (m_keyringUnlocking)
        return; // one prompt at a time
    m_keyringUnlocking = true;
    emit keyringChanged();
    // The unlock answers later, possibly after this model is gone; the guard makes the callback do
    // nothing then.
    QPointer<PopoverViewModel> self(this);
    m_settings.unlockApiKeyKeyring([self](KeychainError) {
        if (!self)
            return;
        // Still locked (the prompt was dismissed): the banner stays, and Unlock asks again.
        self->m_keyringUnlocking = false;
        emit self->keyringChanged();
    });
}

void PopoverViewModel::setRecordingState(RecordingState state)
{
    if (state == m_recordingState)
        return;
    m_recordingState = state;
    emit recordingStateChanged();
}

void PopoverViewModel::setHotkeyDescription(const QString& text)
{
    if (text == m_hotkeyDescription)
        return;
    m_hotkeyDescription = text;
    emit hotkeyDescriptionChanged();
}

void PopoverViewModel::setRecentEntries(const QList<HistoryEntry>& entries)
{
    // Always announced: the ages shown are worked out anew with the rows.
    m_recentEntries = entries;
    emit recentEntriesChanged();
}

void PopoverViewModel::setRetryingIds(const QSet<QString>& ids)
{
    // Shares recentEntriesChanged because recentRows reads these ids to drop the Retry offer.
    if (ids == m_retryingIds)
        return;
    m_retryingIds = ids;
    emit recentEntriesChanged();
}

QVariantList PopoverViewModel::recentRows() const
{
    QVariantList rows;
    for (const HistoryEntry& entry : m_recentEntries)
        rows << entryRow(entry, m_retryingIds.contains(entry.id));
    return rows;
}

void PopoverViewModel::setAudioDevices(const QList<AudioInputDevice>& devices)
{
    if (devices == m_audioDevices)
        return;
    // The index is derived, so it is announced only when the selected device's position moved.
    // Example: with "b" selected, a list going from [a, b] to [b] moves the index from 1 to 0 and
    // emits.
    const int indexBefore = selectedDeviceIndex();
    m_audioDevices = devices;
    emit audioDevicesChanged();
    if (selectedDeviceIndex() != indexBefore)
        emit selectedDeviceIndexChanged();
}

QVariantList PopoverViewModel::audioDeviceRows() const
{
    QVariantList rows;
    for (const AudioInputDevice& device : m_audioDevices)
        rows << QVariantMap{{QStringLiteral("id"), device.id}, {QStringLiteral("name"), device.name}};
    return rows;
}

void PopoverViewModel::setSelectedDeviceUID(const QString& uid)
{
    if (uid == m_selectedDeviceUID)
        return;
    const int indexBefore = selectedDeviceIndex();
    m_selectedDeviceUID = uid;
    emit selectedDeviceUIDChanged();
    if (selectedDeviceIndex() != indexBefore)
        emit selectedDeviceIndexChanged();
}

int PopoverViewModel::selectedDeviceIndex() const
{
    // Linear search by id; -1 when the UID is empty or not among the devices.
    for (qsizetype i = 0; i < m_audioDevices.size(); ++i) {
        if (m_audioDevices.at(i).id == m_selectedDeviceUID)
            return static_cast<int>(i);
    }
    return -1;
}

void PopoverViewModel::setShowMicWarning(bool value)
{
    if (value == m_showMicWarning)
        return;
    m_showMicWarning = value;
    emit showMicWarningChanged();
}

void PopoverViewModel::setAccessibilityMissing(bool value)
{
    if (value == m_accessibilityMissing)
        return;
    m_accessibilityMissing = value;
    emit accessibilityMissingChanged();
}

void PopoverViewModel::setMicrophoneMissing(bool value)
{
    if (value == m_microphoneMissing)
        return;
    m_microphoneMissing = value;
    emit microphoneMissingChanged();
}

void PopoverViewModel::setShortcutConflict(const std::optional<ShortcutConflict>& conflict)
{
    if (conflict == m_shortcutConflict)
        return;
    m_shortcutConflict = conflict;
    emit shortcutConflictChanged();
}

QString PopoverViewModel::conflictMessage() const
{
    if (!m_shortcutConflict)
        return QString();
    const ShortcutConflict& c = *m_shortcutConflict;
    // Blocked conflicts say the shortcut won't work; any other severity only says it may conflict.
    if (c.severity == ConflictSeverity::blocked)
        return c.sourceAsSubject() + QStringLiteral(" uses ") + c.shortcutDescription + QStringLiteral(" \u2014 shortcut won't work");
    return c.sourceAsSubject() + QStringLiteral(" may conflict with ") + c.shortcutDescription;
}

void PopoverViewModel::setUsage(qint64 wordsThisMonth, const QString& timeSaved)
{
    // Grouped the way the user's locale writes numbers (1,234 in English).
    QLocale locale;
    // Clearing OmitGroupSeparator forces grouping. The comparison below uses the formatted text,
    // so an unchanged count emits nothing.
    locale.setNumberOptions(locale.numberOptions() & ~QLocale::OmitGroupSeparator);
    const QString words = locale.toString(wordsThisMonth);
    if (words == m_usageWords && timeSaved == m_usageTimeSaved)
        return;
    m_usageWords = words;
    m_usageTimeSaved = timeSaved;
    emit usageChanged();
}

void PopoverViewModel::copyEntry(const QString& id)
{
    // findEntry gives null for an unknown id; onCopyHistoryItem defaults to a no-op, so no check
    // is needed.
    if (const HistoryEntry* entry = findEntry(m_recentEntries, id))
        onCopyHistoryItem(entry->text);
}

void PopoverViewModel::retryEntry(const QString& id)
{
    const HistoryEntry* entry = findEntry(m_recentEntries, id);
    // Needs the optional callback and an entry not already being retried, matching what canRetry
    // and the rows offer.
    if (entry && onRetryEntry && !m_retryingIds.contains(id)) {
        const HistoryEntry copy = *entry; // the action may refresh the list under us
        onRetryEntry(copy);
    }
}

void PopoverViewModel::fixConflictInSettings()
{
    // Falls back to plain Settings when the shortcut-focused action was not wired.
    if (onOpenSettingsAtShortcut)
        onOpenSettingsAtShortcut();
    else
        onOpenSettings();
    // Cleared after the action, so the banner goes even if opening Settings reports nothing back.
    setShortcutConflict(std::nullopt);
}

void PopoverViewModel::chooseMicrophone(const QString& uid)
{
    // The selection is updated here first, then stored and flushed before the warning and error
    // flag are cleared. onMicChanged runs last, after both writes are synchronized.
    setSelectedDeviceUID(uid);
    m_settings.setAudioInputDeviceUID(uid);
    m_settings.defaults().synchronize();
    setShowMicWarning(false);
    m_settings.setMicrophoneError(false);
    m_settings.defaults().synchronize();
    if (onMicChanged)
        onMicChanged();
}

void PopoverViewModel::setModelStatus(const QString& text)
{
    // Same change-checked pattern as the other setters: equal text emits nothing.
    if (m_modelStatus == text)
        return;
    m_modelStatus = text;
    emit modelStatusChanged();
}

void PopoverViewModel::setSettingsMissing(const QString& text)
{
    if (m_settingsMissing == text)
        return;
    m_settingsMissing = text;
    emit settingsMissingChanged();
}

void PopoverViewModel::setReadinessText(const QString& text)
{
    if (m_readinessText == text)
        return;
    m_readinessText = text;
    emit readinessTextChanged();
}

void PopoverViewModel::setUpdatesShown(bool shown)
{
    if (m_updatesShown == shown)
        return;
    m_updatesShown = shown;
    emit updatesShownChanged();
}
