#include "platform/LoadableModule.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <dlfcn.h>
#include <mutex>
#include <sys/stat.h>

namespace LoadableModule {

namespace {

// dlerror() is the loader's one message for the whole process.
std::mutex g_loaderLock;

bool writableByOthers(const QString& path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) != 0 || (info.st_mode & S_IWOTH) != 0;
}

QString unusable(const QString& what, const QString& path, const QString& why)
{
    return QStringLiteral("%1 could not be loaded from %2: %3").arg(what, path, why);
}

} // namespace

QString defaultPath(const char* fileName)
{
    const QString program = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    return QDir::cleanPath(QFileInfo(program).absolutePath() + QStringLiteral("/../Frameworks/")
                           + QString::fromLatin1(fileName));
}

Opened open(const QString& modulePath, const char* symbol, const QString& what)
{
    Opened opened;
    const QFileInfo info(modulePath);
    // Never a bare name: the loader would search folders other programs may write.
    if (!info.isAbsolute()) {
        opened.error = unusable(what, modulePath, QStringLiteral("not an absolute path."));
        return opened;
    }
    const QString path = info.canonicalFilePath();
    if (path.isEmpty()) {
        opened.error = unusable(what, modulePath, QStringLiteral("the file is missing. Reinstall Orvane to restore it."));
        return opened;
    }
    opened.path = path;
    if (!QFileInfo(path).isFile()) {
        opened.error = unusable(what, path, QStringLiteral("not a regular file."));
        return opened;
    }
    if (writableByOthers(path) || writableByOthers(QFileInfo(path).absolutePath())) {
        opened.error = unusable(what, path, QStringLiteral("the file or its folder can be changed by other users."));
        return opened;
    }
    std::lock_guard<std::mutex> guard(g_loaderLock);
    opened.handle = ::dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!opened.handle) {
        opened.error = unusable(what, path, QString::fromLocal8Bit(::dlerror()));
        return opened;
    }
    opened.symbol = ::dlsym(opened.handle, symbol);
    if (!opened.symbol)
        refuse(opened, what);
    return opened;
}

void refuse(Opened& opened, const QString& what)
{
    if (opened.handle)
        ::dlclose(opened.handle);
    opened.handle = nullptr;
    opened.symbol = nullptr;
    opened.error = unusable(what, opened.path,
                            QStringLiteral("it belongs to another version of Orvane. Reinstall Orvane to replace it."));
}

} // namespace LoadableModule
