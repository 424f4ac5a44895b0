#include "support/HostileFiles.h"

#include "support/WaitUntil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <atomic>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace HostileFiles {
namespace {
constexpr uid_t kNobody = 65534;
constexpr qint64 kSparseSize = qint64(1) << 30;
const QByteArray kKept = "kept";
const QByteArray kTheirs = "theirs";

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray bytesOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

bool lookAt(const QString& path, struct stat* info) { return ::lstat(QFile::encodeName(path).constData(), info) == 0; }

bool giveToNobody(const QString& path) { return ::lchown(QFile::encodeName(path).constData(), kNobody, kNobody) == 0; }

// `path` and what was moved aside beside it.
QStringList candidates(const QString& path)
{
    const QFileInfo info(path);
    QStringList out{path};
    for (const QString& name : info.dir().entryList({info.fileName() + QStringLiteral(".refused-*")},
                                                    QDir::AllEntries | QDir::System | QDir::Hidden))
        out << info.dir().filePath(name);
    return out;
}

// Of `path` and its asides, one whose `holds` answers empty; else the first answer.
QString anyHolds(const QString& path, const std::function<QString(const QString&)>& holds)
{
    QString first;
    for (const QString& candidate : candidates(path)) {
        const QString answer = holds(candidate);
        if (answer.isEmpty())
            return {};
        if (first.isEmpty())
            first = answer;
    }
    return first;
}

QString onlyEntry(const QString& folder, const QString& name, const QByteArray& bytes)
{
    const QStringList entries = QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
    if (entries != QStringList{name})
        return folder + QStringLiteral(" now holds: ") + entries.join(QLatin1Char(' '));
    if (bytesOf(folder + QLatin1Char('/') + name) != bytes)
        return folder + QLatin1Char('/') + name + QStringLiteral(" changed");
    return {};
}

QString folderHolding(const QString& path, uid_t owner, const QByteArray& bytes)
{
    struct stat info {};
    if (!lookAt(path, &info) || !S_ISDIR(info.st_mode) || info.st_uid != owner)
        return path + QStringLiteral(": not the folder that was there");
    struct stat inner {};
    if (!lookAt(path + QStringLiteral("/inside"), &inner) || inner.st_uid != owner)
        return path + QStringLiteral("/inside: gone or changed owner");
    return onlyEntry(path, QStringLiteral("inside"), bytes);
}
} // namespace

QString nameOf(Kind kind)
{
    switch (kind) {
    case Kind::fifo: return QStringLiteral("FIFO");
    case Kind::fileLink: return QStringLiteral("link to a file");
    case Kind::folderLink: return QStringLiteral("link to a folder");
    case Kind::folder: return QStringLiteral("folder");
    case Kind::sparse: return QStringLiteral("1 GiB sparse file");
    case Kind::othersFile: return QStringLiteral("another user's file");
    case Kind::othersFolder: return QStringLiteral("another user's folder");
    }
    return {};
}

std::vector<Kind> kinds(std::initializer_list<Kind> wanted)
{
    std::vector<Kind> out;
    for (const Kind kind : wanted) {
        if ((kind == Kind::othersFile || kind == Kind::othersFolder) && ::geteuid() != 0)
            continue;
        out.push_back(kind);
    }
    return out;
}

std::vector<Kind> inPlaceOfAFile()
{
    return kinds({Kind::fifo, Kind::fileLink, Kind::folder, Kind::sparse, Kind::othersFile, Kind::othersFolder});
}

std::vector<Kind> inPlaceOfAFolder()
{
    return kinds({Kind::folderLink, Kind::fifo, Kind::sparse, Kind::othersFolder, Kind::othersFile});
}

bool plant(Kind kind, const QString& path, const QString& elsewhere)
{
    const QByteArray name = QFile::encodeName(path);
    switch (kind) {
    case Kind::fifo:
        return makeFifo(path);
    case Kind::fileLink:
        return writeFile(elsewhere + QStringLiteral("/target"), kKept)
            && ::symlink(QFile::encodeName(elsewhere + QStringLiteral("/target")).constData(), name.constData()) == 0;
    case Kind::folderLink:
        return writeFile(elsewhere + QStringLiteral("/inside"), kKept)
            && ::symlink(QFile::encodeName(elsewhere).constData(), name.constData()) == 0;
    case Kind::folder:
        return QDir().mkdir(path) && writeFile(path + QStringLiteral("/inside"), kKept);
    case Kind::sparse: {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.resize(kSparseSize);
    }
    case Kind::othersFile:
        return writeFile(path, kTheirs) && giveToNobody(path);
    case Kind::othersFolder:
        return QDir().mkdir(path) && writeFile(path + QStringLiteral("/inside"), kTheirs)
            && giveToNobody(path + QStringLiteral("/inside")) && giveToNobody(path);
    }
    return false;
}

QString keptIntact(Kind kind, const QString& path, const QString& elsewhere)
{
    switch (kind) {
    case Kind::fifo:
    case Kind::sparse:
        return {}; // nothing of anyone's in it
    case Kind::fileLink:
        return onlyEntry(elsewhere, QStringLiteral("target"), kKept);
    case Kind::folderLink:
        return onlyEntry(elsewhere, QStringLiteral("inside"), kKept);
    case Kind::folder:
        return anyHolds(path, [](const QString& at) { return folderHolding(at, ::geteuid(), kKept); });
    case Kind::othersFolder:
        return anyHolds(path, [](const QString& at) { return folderHolding(at, kNobody, kTheirs); });
    case Kind::othersFile:
        return anyHolds(path, [](const QString& at) {
            struct stat info {};
            if (!lookAt(at, &info) || !S_ISREG(info.st_mode) || info.st_uid != kNobody || bytesOf(at) != kTheirs)
                return at + QStringLiteral(": not the other user's file");
            return QString();
        });
    }
    return QStringLiteral("unknown kind");
}

bool isOwnRegularFile(const QString& path)
{
    struct stat info {};
    return lookAt(path, &info) && S_ISREG(info.st_mode) && info.st_uid == ::geteuid();
}

bool isOwnPrivateFolder(const QString& path)
{
    struct stat info {};
    return lookAt(path, &info) && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 07777) == 0700;
}

bool makeFifo(const QString& path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
}

bool returnsWithoutBlocking(const std::function<void()>& work, const QStringList& fifos)
{
    std::atomic<bool> done{false};
    std::thread worker([&] {
        work();
        done = true;
    });
    const bool inTime = waitUntil([&] { return done.load(); }, 5000);
    while (!done) {
        for (const QString& fifo : fifos) {
            const int fd = ::open(QFile::encodeName(fifo).constData(), O_RDWR | O_NONBLOCK);
            QThread::msleep(50);
            if (fd >= 0)
                ::close(fd);
        }
    }
    worker.join();
    return inTime;
}

} // namespace HostileFiles
