/*
 * Backs the settings form. It copies the stored settings into m_loaded, the baseline, and into
 * m_values, which the form edits through setters that all pass through edit(); the two recorder
 * view models hold the shortcut keys, and current() merges them in. save() writes only the fields
 * that differ from m_loaded, reports analytics only for values that also differ from what is
 * stored at that moment, and hands the API key to the keyring, whose answer reaches keyStored():
 * success closes through onClose, failure keeps the window open with a message. Appearance and the
 * microphone error flag are written as soon as they are chosen.
 */
#include "UI/Settings/SettingsViewModel.h"

#include "Core/Common/TranscriptionRules.h"
#include "Helpers/Account/ProxyResolver.h"
#include "Helpers/Base/DebugLog.h"
#include "Helpers/Devices/AudioDeviceManager.h"
#include "Helpers/Secrets/ApiKeyRefusal.h"
#include "Helpers/Telemetry/OrvaneAnalytics.h"
#include "UI/Settings/HoldToTalkKeyRecorderViewModel.h"
#include "UI/Settings/HotkeyRecorderViewModel.h"

#include <QPointer>

namespace {
// The {value, label} map each option list hands to QML.
QVariantMap option(const QVariant& value, const QString& label)
{
    return {{QStringLiteral("value"), value}, {QStringLiteral("label"), label}};
}
} // namespace

SettingsViewModel::SettingsViewModel(Parts services, QObject* parent)
    : QObject(parent)
    , m_services(std::move(services))
    , m_devMode(m_services.settings->devMode())
    , m_keyAndModeShown(m_services.settings->offersKeyAndMode())
{
    // devMode and offersKeyAndMode were read once in the initializer list; later changes to them
    // are not seen by this form.
    AppSettings& settings = *m_services.settings;
    Values& v = m_loaded;
    v.apiKey = settings.apiKey();
    v.model = settings.model();
    v.language = settings.language();
    v.audioDevice = settings.audioInputDeviceUID();
    v.llmFormatting = settings.llmFormattingEnabled();
    v.localFallback = settings.localFallbackEnabled();
    v.visualFeedback = settings.showVisualFeedback();
    v.chirpSound = settings.chirpSoundEnabled();
    v.hotkeyKeyCode = settings.hotkeyKeyCode();
    v.hotkeyModifiers = settings.hotkeyModifiers();
    v.holdToTalk = settings.holdToTalk();
    v.holdToTalkKeyCode = settings.holdToTalkKeyCode();
    v.retentionDays = settings.audioRetentionDays();
    v.transcriptionMode = settings.transcriptionMode();
    v.appearance = settings.appearance();
    m_values = m_loaded;
    // The microphone warning starts from the stored error flag and is cleared only by choosing
    // another device.
    m_showMicWarning = settings.microphoneError();

    // Both recorders are parented to this object, so Qt deletes them with it.
    m_hotkeyRecorder = new HotkeyRecorderViewModel(v.hotkeyKeyCode, v.hotkeyModifiers, *m_services.detector, this);
    m_holdKeyRecorder =
        new HoldToTalkKeyRecorderViewModel(v.holdToTalkKeyCode, *m_services.detector, this, m_services.rightAltIsAltGr);
    // One capture at a time: the other field's stop can't give the shortcut back under a listening field.
    m_hotkeyRecorder->onCaptureStarted = [this] { m_holdKeyRecorder->disappeared(); };
    m_holdKeyRecorder->onCaptureStarted = [this] { m_hotkeyRecorder->disappeared(); };
    m_hotkeyRecorder->suppressShortcut = m_services.suppressShortcut;
    m_holdKeyRecorder->suppressShortcut = m_services.suppressShortcut;
    // A recorder's change is re-emitted as this model's changed, so the form rereads every
    // binding.
    connect(m_hotkeyRecorder, &ShortcutRecorderViewModel::changed, this, &SettingsViewModel::changed);
    connect(m_holdKeyRecorder, &ShortcutRecorderViewModel::changed, this, &SettingsViewModel::changed);
    // A refusal (or the key taken at last) while the form is open shows at once.
    connect(&ApiKeyRefusal::shared(), &ApiKeyRefusal::changed, this, &SettingsViewModel::changed);
}

QString SettingsViewModel::apiKeyRefusedNotice() const
{
    // A proxy's build sends no key of the user's; a key typed over the refused one is for the service to judge.
    if (!m_keyAndModeShown || m_services.settings->usesProxy() || !ApiKeyRefusal::shared().isRefused(m_values.apiKey))
        return QString();
    return QStringLiteral("The service refused this API key. Check it or paste a new one, then Save.");
}

SettingsViewModel::~SettingsViewModel() = default;

QObject* SettingsViewModel::hotkeyRecorderObject() const { return m_hotkeyRecorder; }
QObject* SettingsViewModel::holdKeyRecorderObject() const { return m_holdKeyRecorder; }

// Every setter ends here, so each call emits changed once, even when the value written equals the
// old one.
void SettingsViewModel::edit(const std::function<void(Values&)>& change)
{
    change(m_values);
    emit changed();
}

void SettingsViewModel::setApiKey(const QString& value) { edit([&](Values& v) { v.apiKey = value; }); }
void SettingsViewModel::setSelectedModel(const QString& value) { edit([&](Values& v) { v.model = value; }); }
void SettingsViewModel::setSelectedLanguage(const QString& value) { edit([&](Values& v) { v.language = value; }); }
void SettingsViewModel::setLlmFormattingEnabled(bool value) { edit([&](Values& v) { v.llmFormatting = value; }); }
void SettingsViewModel::setLocalFallbackEnabled(bool value) { edit([&](Values& v) { v.localFallback = value; }); }
void SettingsViewModel::setShowVisualFeedback(bool value) { edit([&](Values& v) { v.visualFeedback = value; }); }
void SettingsViewModel::setChirpSoundEnabled(bool value) { edit([&](Values& v) { v.chirpSound = value; }); }
void SettingsViewModel::setAudioRetentionDays(int days) { edit([&](Values& v) { v.retentionDays = days; }); }

void SettingsViewModel::setTranscriptionMode(const QString& raw)
{
    // A raw string that names no mode is ignored and nothing is emitted.
    if (const auto mode = transcriptionModeFromRaw(raw))
        edit([&](Values& v) { v.transcriptionMode = *mode; });
}

QString SettingsViewModel::routeText() const
{
    // As the recording controller decides, with the key and switches of this form.
    const bool noProxy = !m_services.settings->usesProxy();
    // A key of only whitespace counts as none; with a proxy there is never a missing key.
    const bool noKey = noProxy && m_values.apiKey.trimmed().isEmpty();
    // Without a proxy the cloud counts as unreachable exactly when there is no key; with one, the
    // proxy resolver decides.
    const bool unreachable = noProxy ? noKey : ProxyResolver::cloudUnreachable();
    const auto choice = TranscriptionRules::resolveTranscriptionMode(
        {m_devMode, m_values.transcriptionMode, unreachable, m_values.localFallback});
    if (choice.mode == TranscriptionRules::ResolvedTranscriptionMode::local) {
        if (!choice.becauseCloudUnreachable)
            return QString(); // the picker says it
        // Local chosen because the cloud is unreachable: the text names the missing key when there
        // is none, else the unreachable cloud.
        return noKey ? QStringLiteral("Used now: On device (no API key)")
                     : QStringLiteral("Used now: On device (cloud unreachable)");
    }
    // Cloud is used yet no key exists: the line points to both ways out.
    if (noKey)
        return QStringLiteral("No API key: add one above, or turn on Local fallback");
    // Empty when the picker already says Cloud; otherwise the line tells that cloud is what runs.
    return m_values.transcriptionMode == TranscriptionMode::cloud ? QString() : QStringLiteral("Used now: Cloud (fastest)");
}

void SettingsViewModel::setHoldToTalk(bool value)
{
    // The hold-key row goes away with it, and so does a capture it was running.
    if (!value)
        m_holdKeyRecorder->disappeared();
    edit([&](Values& v) { v.holdToTalk = value; });
}

void SettingsViewModel::setSelectedAudioDevice(const QString& uid)
{
    // Picking the same device leaves the warning and the stored error flag untouched.
    if (uid == m_values.audioDevice)
        return;
    // The error flag is cleared and synchronized now, before Save; the device itself is stored
    // only by save().
    m_showMicWarning = false;
    Defaults& defaults = m_services.settings->defaults();
    m_services.settings->setMicrophoneError(false);
    defaults.synchronize();
    edit([&](Values& v) { v.audioDevice = uid; });
}

QVariantList SettingsViewModel::audioDeviceOptions() const
{
    QVariantList list;
    // Empty until appeared() has filled m_audioDevices.
    for (const AudioInputDevice& device : m_audioDevices)
        list.append(option(device.id, device.name));
    return list;
}

QString SettingsViewModel::keyConsoleText() const { return QStringLiteral("Get a key from ") + kKeyConsole.host(); }

QVariantList SettingsViewModel::modeOptions()
{
    return {option(QStringLiteral("cloud"), QStringLiteral("Cloud (fastest)")),
            option(QStringLiteral("local"), QStringLiteral("Local (private)"))};
}

QVariantList SettingsViewModel::modelOptions()
{
    QVariantList list;
    for (const AppSettings::ModelOption& model : AppSettings::availableModels())
        list.append(option(model.id, model.name));
    return list;
}

QVariantList SettingsViewModel::languageOptions()
{
    return {option(QStringLiteral("auto"), QStringLiteral("Auto-detect")), option(QStringLiteral("en"), QStringLiteral("English"))};
}

QVariantList SettingsViewModel::retentionOptions()
{
    QVariantList list;
    for (const AppSettings::RetentionOption& retention : AppSettings::audioRetentionOptions())
        list.append(option(retention.days, retention.label));
    return list;
}

void SettingsViewModel::chooseAppearance(const QString& raw)
{
    const auto mode = appAppearanceModeFromRaw(raw);
    if (!mode)
        return;
    // Stored, synchronized and applied at once so the theme shows while the form is open; m_loaded
    // keeps the opening value, so save() still writes and reports it.
    edit([&](Values& v) { v.appearance = *mode; });
    m_services.settings->setAppearance(*mode);
    m_services.settings->defaults().synchronize();
    if (m_services.applyAppearance)
        m_services.applyAppearance();
}

void SettingsViewModel::toggleShowApiKey()
{
    // Only a view flag: it is not part of Values and is never saved.
    m_showApiKey = !m_showApiKey;
    emit changed();
}

void SettingsViewModel::openKeyConsole()
{
    if (m_services.openUrl)
        m_services.openUrl(kKeyConsole);
}

void SettingsViewModel::appeared()
{
    // The entry with an empty id stands for the system default; the first such entry is relabelled
    // with the current default device's name, and nothing is relabelled when that name is unknown.
    QList<AudioInputDevice> devices = m_services.devices->getInputDevices();
    if (const auto name = m_services.devices->getDefaultInputDeviceName()) {
        for (AudioInputDevice& device : devices) {
            if (device.id.isEmpty()) {
                device.name = AudioDeviceManager::systemDefaultName() + QStringLiteral(" (") + *name + QStringLiteral(")");
                break;
            }
        }
    }
    m_audioDevices = devices;
    emit changed();
}

// The shortcut keys live in the recorders, not in m_values; they are taken from there at save
// time.
SettingsViewModel::Values SettingsViewModel::current() const
{
    Values v = m_values;
    v.hotkeyKeyCode = m_hotkeyRecorder->keyCode();
    v.hotkeyModifiers = m_hotkeyRecorder->modifiers();
    v.holdToTalkKeyCode = m_holdKeyRecorder->keyCode();
    return v;
}

void SettingsViewModel::save()
{
    AppSettings& settings = *m_services.settings;
    Defaults& defaults = settings.defaults();
    const Values now = current();
    const Values& was = m_loaded;

    debugLog(QStringLiteral("Saving settings..."));
    // Only the key's length is logged.
    debugLog(QStringLiteral("API key length: %1").arg(now.apiKey.size()));
    debugLog(QStringLiteral("Audio device: ") + (now.audioDevice.isEmpty() ? QStringLiteral("System Default") : now.audioDevice));
    debugLog(QStringLiteral("Hotkey: keyCode=%1, modifiers=%2").arg(now.hotkeyKeyCode).arg(now.hotkeyModifiers));

    // What is stored now: another window (the popover's microphone, the
    // launcher's shortcut) may have changed it since the form was built.
    Values stored;
    stored.model = settings.model();
    stored.language = settings.language();
    stored.llmFormatting = settings.llmFormattingEnabled();
    stored.localFallback = settings.localFallbackEnabled();
    stored.visualFeedback = settings.showVisualFeedback();
    stored.chirpSound = settings.chirpSoundEnabled();
    stored.audioDevice = settings.audioInputDeviceUID();
    stored.transcriptionMode = settings.transcriptionMode();
    stored.retentionDays = settings.audioRetentionDays();

    // Only what the user changed in this form is written, so nothing changed
    // elsewhere meanwhile is put back to the form's opening values.
    // The key is held at once; the keyring (which may first ask the user to
    // unlock it or make it) answers later, and the window waits for that.
    Values saved = was;
    // A key changed in the form is put in saved at once, before the keyring answers; keyStored
    // rolls m_loaded back if it refuses.
    const bool keyPending = now.apiKey != was.apiKey;
    if (keyPending) {
        saved.apiKey = now.apiKey;
        QPointer<SettingsViewModel> self(this);
        // The QPointer drops the answer if this model is gone before the keyring replies; key and
        // previous are captured by value.
        settings.storeApiKey(now.apiKey, [self, key = now.apiKey, previous = was.apiKey](KeychainError error) {
            if (self)
                self->keyStored(error, key, previous);
        });
    }

    // Compares one field of now with the opening value; when they differ it stores the new value,
    // copies it into saved and returns true. E.g. model "a" opened and "b" chosen: setModel("b"),
    // saved.model becomes "b", true.
    const auto write = [&](auto Values::*field, auto&& store) {
        if (now.*field != was.*field) {
            store(now.*field);
            saved.*field = now.*field;
            return true;
        }
        return false;
    };
    const bool modelWritten = write(&Values::model, [&](const QString& x) { settings.setModel(x); });
    const bool languageWritten = write(&Values::language, [&](const QString& x) { settings.setLanguage(x); });
    const bool formattingWritten = write(&Values::llmFormatting, [&](bool x) { settings.setLlmFormattingEnabled(x); });
    const bool fallbackWritten = write(&Values::localFallback, [&](bool x) { settings.setLocalFallbackEnabled(x); });
    const bool feedbackWritten = write(&Values::visualFeedback, [&](bool x) { settings.setShowVisualFeedback(x); });
    const bool soundWritten = write(&Values::chirpSound, [&](bool x) { settings.setChirpSoundEnabled(x); });
    const bool micWritten = write(&Values::audioDevice, [&](const QString& x) { settings.setAudioInputDeviceUID(x); });
    defaults.synchronize();
    write(&Values::hotkeyKeyCode, [&](quint16 x) { settings.setHotkeyKeyCode(x); });
    write(&Values::hotkeyModifiers, [&](quint64 x) { settings.setHotkeyModifiers(x); });
    write(&Values::holdToTalk, [&](bool x) { settings.setHoldToTalk(x); });
    write(&Values::holdToTalkKeyCode, [&](quint16 x) { settings.setHoldToTalkKeyCode(x); });
    const bool retentionWritten = write(&Values::retentionDays, [&](int x) { settings.setAudioRetentionDays(x); });
    const bool modeWritten = write(&Values::transcriptionMode, [&](TranscriptionMode x) { settings.setTranscriptionMode(x); });
    const bool themeWritten = write(&Values::appearance, [&](AppAppearanceMode x) { settings.setAppearance(x); });
    defaults.synchronize();

    // Applied after all writes, so a theme change is already stored when applied.
    if (m_services.applyAppearance)
        m_services.applyAppearance();

    // One event per setting this save changed, in the form's order.
    const auto report = [](bool changed, const char* name, const QVariant& value) {
        if (changed)
            OrvaneAnalytics::settingChanged(QString::fromLatin1(name), value);
    };
    // A value is reported only when it was written and also differs from what was stored at save
    // time: if another window had already set the same new model, it is written but not reported.
    report(modelWritten && now.model != stored.model, "model", now.model);
    report(languageWritten && now.language != stored.language, "language", now.language);
    report(formattingWritten && now.llmFormatting != stored.llmFormatting, "formatting", now.llmFormatting);
    report(fallbackWritten && now.localFallback != stored.localFallback, "local_fallback", now.localFallback);
    if (feedbackWritten && now.visualFeedback != stored.visualFeedback) {
        report(true, "visual_feedback", now.visualFeedback);
        if (m_services.showPill)
            m_services.showPill(now.visualFeedback);
    }
    report(soundWritten && now.chirpSound != stored.chirpSound, "start_sound", now.chirpSound);
    // The device's id is not sent, only that it changed.
    if (micWritten && now.audioDevice != stored.audioDevice)
        OrvaneAnalytics::logEvent(QStringLiteral("mic_changed"));
    report(modeWritten && now.transcriptionMode != stored.transcriptionMode, "mode", rawValue(now.transcriptionMode));
    // The theme buttons stored it already: report a theme changed since the form opened.
    report(themeWritten, "theme", rawValue(now.appearance));
    // After a retention change, cleanup runs at once.
    if (retentionWritten && now.retentionDays != stored.retentionDays) {
        report(true, "audio_retention", now.retentionDays);
        if (m_services.cleanupExpiredRecordings)
            m_services.cleanupExpiredRecordings();
    }

    debugLog(QStringLiteral("Settings saved"));
    // The written values become the baseline, so a later Save compares against them instead of the
    // form's opening values.
    m_loaded = saved;
    if (m_services.updatePillMicName)
        m_services.updatePillMicName();
    if (onSave)
        onSave();

    if (keyPending) {
        debugLog(QStringLiteral("Settings: waiting for the keyring to take the API key"));
        // A message from an earlier failed try is cleared while this try's answer is pending.
        if (!m_apiKeyError.isEmpty()) { // an earlier refusal: this try's answer replaces it
            m_apiKeyError.clear();
            emit changed();
        }
        return; // the window closes once it has
    }
    // With no key to wait for, save counts as done at once and the window closes.
    keyStored(KeychainError::none, QString(), QString());
}

// An empty key means a removal. E.g. locked while saving: "The keyring stayed locked, so the key
// was not saved. Unlock it and try again. The other settings were saved." none gives an empty
// string.
QString SettingsViewModel::keyringMessage(KeychainError error, bool removing)
{
    // What happened, and that the key (or its removal) did not take.
    const QString notDone = removing ? QStringLiteral("so the key was not removed") : QStringLiteral("so the key was not saved");
    QString cause;
    switch (error) {
    case KeychainError::none:
        return QString();
    case KeychainError::noService:
        cause = QStringLiteral("No keyring service is running. Install or start one (for example gnome-keyring) and "
                               "try again.");
        break;
    case KeychainError::locked:
        cause = QStringLiteral("The keyring stayed locked, %1. Unlock it and try again.").arg(notDone);
        break;
    case KeychainError::dismissed:
        cause = QStringLiteral("The keyring's prompt was dismissed, %1. Save again to be asked again.").arg(notDone);
        break;
    case KeychainError::badReply:
        cause = QStringLiteral("The keyring answered in a form Orvane cannot read, %1.").arg(notDone);
        break;
    case KeychainError::timedOut:
        cause = QStringLiteral("The keyring service did not answer in time. Try again.");
        break;
    case KeychainError::wouldPrompt:
    case KeychainError::other:
        cause = removing ? QStringLiteral("Couldn't remove the key from the keyring.")
                         : QStringLiteral("Couldn't store the key in the keyring.");
        break;
    }
    return cause + QStringLiteral(" The other settings were saved.");
}

void SettingsViewModel::keyStored(KeychainError error, const QString& key, const QString& previous)
{
    // A key the keyring refused is said in the window, which stays open.
    if (error != KeychainError::none) {
        debugLog(QStringLiteral("Settings: the API key was not saved; the window stays open"));
        // Save again tries again; meanwhile the engine goes on with the key it had.
        if (m_loaded.apiKey == key)
            m_loaded.apiKey = previous;
        // An empty key was a removal, so the message says the key was not removed.
        m_apiKeyError = keyringMessage(error, key.isEmpty());
        emit changed();
        return;
    }
    // A success clears a message left by an earlier failure before the window closes.
    if (!m_apiKeyError.isEmpty()) {
        m_apiKeyError.clear();
        emit changed();
    }
    if (onClose)
        onClose();
}

void SettingsViewModel::cancel()
{
    // Nothing is written; only the onClose callback runs.
    if (onClose)
        onClose();
}
