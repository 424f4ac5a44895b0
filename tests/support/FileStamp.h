#pragma once
// Which file a path names and when it was last written: an atomic rewrite
// gives a new inode, an in-place write a new modification time.

#include <QFile>
#include <QString>

#include <sys/stat.h>

struct FileStamp {
    ino_t inode = 0;
    timespec modified{};

    static FileStamp of(const QString& path)
    {
        struct stat st {};
        if (::stat(QFile::encodeName(path).constData(), &st) != 0)
            return {};
        return {st.st_ino, st.st_mtim};
    }
    bool operator==(const FileStamp& other) const
    {
        return inode == other.inode && modified.tv_sec == other.modified.tv_sec
            && modified.tv_nsec == other.modified.tv_nsec;
    }
};
