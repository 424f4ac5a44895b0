/*
 * Maps the speech-engine shared module once per process and hands out its entry. resolve()
 * serializes every load under one lock and reuses an entry cached by canonical path. Otherwise it
 * opens the module, calls its entry function with a log sink, and refuses an entry whose version
 * or load pointer does not fit. ensureLoaded() only reports the error; loadEngine() also asks the
 * entry to load a model.
 */
#include "Core/OnDevice/SpeechEngineModule.h"

#include "Helpers/Base/DebugLog.h"
#include "platform/LoadableModule.h"

#include <QFileInfo>
#include <QHash>

#include <mutex>

namespace {

std::mutex g_lock;
// By canonical path; modules stay mapped (and this table alive) until the process ends.
auto* const g_loaded = new QHash<QString, const SpeechEngineModule::Entry*>;

void logFromModule(const QString& line) { debugLog(line); }

const QString kWhat = QStringLiteral("The on-device speech engine");

// The module's entry, loading the module when needed; null with `error` set when it cannot be used.
const SpeechEngineModule::Entry* resolve(const QString& modulePath, QString& error)
{
    using Module = SpeechEngineModule;
    std::lock_guard<std::mutex> guard(g_lock);
    // Only an absolute path is looked up in the cache. A relative one always reaches the open call
    // below.
    const QString known = QFileInfo(modulePath).isAbsolute() ? QFileInfo(modulePath).canonicalFilePath() : QString();
    if (const Module::Entry* entry = known.isEmpty() ? nullptr : g_loaded->value(known))
        return entry;
    LoadableModule::Opened opened = LoadableModule::open(modulePath, Module::kEntrySymbol, kWhat);
    const auto entryFunction = reinterpret_cast<Module::EntryFunction>(opened.symbol);
    const Module::Entry* entry = entryFunction ? entryFunction(logFromModule) : nullptr;
    // A missing symbol skips the refusal and reports whatever the open call returned as its error.
    if (entryFunction && (!entry || entry->version != Module::kInterfaceVersion || !entry->load)) {
        LoadableModule::refuse(opened, kWhat);
        entry = nullptr;
    }
    if (!entry) {
        error = opened.error;
        return nullptr;
    }
    // Cached under opened.path; later absolute requests hit the cache when their canonical path
    // equals it.
    g_loaded->insert(opened.path, entry);
    debugLog(QStringLiteral("On-device speech engine loaded from %1").arg(opened.path));
    return entry;
}

} // namespace

QString SpeechEngineModule::defaultPath() { return LoadableModule::defaultPath(kFileName); }

QString SpeechEngineModule::ensureLoaded(const QString& modulePath)
{
    QString error;
    resolve(modulePath, error);
    return error;
}

SpeechEngineLoad SpeechEngineModule::loadEngine(const QString& modelPath, const QString& modulePath)
{
    QString error;
    const Entry* entry = resolve(modulePath, error);
    if (!entry)
        return {nullptr, error};
    return entry->load(modelPath);
}
