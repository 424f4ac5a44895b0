#include "Core/OnDevice/SpeechEngineModule.h"

#include "Helpers/Base/DebugLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <dlfcn.h>
#include <mutex>
#include <sys/stat.h>

namespace {

std::mutex g_lock;
// By canonical path; modules stay mapped (and this table alive) until the process ends.
auto* const g_loaded = new QHash<QString, const SpeechEngineModule::Entry*>;

void logFromModule(const QString& line) { debugLog(line); }

bool writableByOthers(const QString& path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) != 0 || (info.st_mode & S_IWOTH) != 0;
}

QString unusable(const QString& path, const QString& why)
{
    return QStringLiteral("The on-device speech engine could not be loaded from %1: %2").arg(path, why);
}

// The module's entry, loading the module when needed; null with `error` set when it cannot be used.
const SpeechEngineModule::Entry* resolve(const QString& modulePath, QString& error)
{
    using Module = SpeechEngineModule;
    const QFileInfo info(modulePath);
    // Never a bare name: the loader would search folders other programs may write.
    if (!info.isAbsolute()) {
        error = unusable(modulePath, QStringLiteral("not an absolute path."));
        return nullptr;
    }
    const QString path = info.canonicalFilePath();
    if (path.isEmpty()) {
        error = unusable(modulePath, QStringLiteral("the file is missing. Reinstall Orvane to restore it."));
        return nullptr;
    }
    if (!QFileInfo(path).isFile()) {
        error = unusable(path, QStringLiteral("not a regular file."));
        return nullptr;
    }
    if (writableByOthers(path) || writableByOthers(QFileInfo(path).absolutePath())) {
        error = unusable(path, QStringLiteral("the file or its folder can be changed by other users."));
        return nullptr;
    }

    std::lock_guard<std::mutex> guard(g_lock);
    if (const Module::Entry* entry = g_loaded->value(path))
        return entry;
    void* handle = ::dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        error = unusable(path, QString::fromLocal8Bit(::dlerror()));
        return nullptr;
    }
    const auto entryFunction = reinterpret_cast<Module::EntryFunction>(::dlsym(handle, Module::kEntrySymbol));
    const Module::Entry* entry = entryFunction ? entryFunction(logFromModule) : nullptr;
    if (!entry || entry->version != Module::kInterfaceVersion || !entry->load) {
        ::dlclose(handle);
        error = unusable(path, QStringLiteral("it belongs to another version of Orvane. Reinstall Orvane to replace it."));
        return nullptr;
    }
    g_loaded->insert(path, entry);
    debugLog(QStringLiteral("On-device speech engine loaded from %1").arg(path));
    return entry;
}

} // namespace

QString SpeechEngineModule::defaultPath()
{
    const QString program = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    return QDir::cleanPath(QFileInfo(program).absolutePath() + QStringLiteral("/../Frameworks/")
                           + QString::fromLatin1(kFileName));
}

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
