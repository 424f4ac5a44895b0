// The engine's small files in the runtime folder (the record of paste keys,
// the one-engine lock) and the folder itself, with something else planted in
// their place: opening never waits, only a regular file (or folder) of the
// user's own is used, the planted thing is cleared away or moved aside, and
// nothing is ever written through it.

#include "platform/posix/InstanceLock.h"
#include "platform/XdgPaths.h"
#include "platform/x11/PasteKeysRecord.h"
#include "support/HostileFiles.h"
#include "support/QtTestPrinters.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

namespace {

using HostileFiles::Kind;

// Sets (or, with none, removes) an environment variable for a scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::optional<QString>& value)
        : m_name(name)
        , m_had(qEnvironmentVariableIsSet(name))
        , m_saved(qgetenv(name))
    {
        if (value)
            qputenv(name, QFile::encodeName(*value));
        else
            qunsetenv(name);
    }
    ~ScopedEnv()
    {
        if (m_had)
            qputenv(m_name, m_saved);
        else
            qunsetenv(m_name);
    }

private:
    const char* m_name;
    bool m_had;
    QByteArray m_saved;
};

constexpr char kLockName[] = "com.example.runtime-test";

TEST(RuntimeFiles, TheRecordOfPasteKeysNeverWaitsAndIsKeptOnlyInAFileOfTheUsersOwn)
{
    for (const Kind kind : HostileFiles::inPlaceOfAFile()) {
        SCOPED_TRACE(HostileFiles::nameOf(kind).toStdString());
        QTemporaryDir runtime, elsewhere;
        const ScopedEnv env("XDG_RUNTIME_DIR", runtime.path());
        const QString path = PasteKeysRecord::path();
        ASSERT_EQ(path, runtime.filePath(QStringLiteral("orvane-paste-keys")));
        ASSERT_TRUE(HostileFiles::plant(kind, path, elsewhere.path()));

        // At a start: what is not a regular file of the user's is not read (and never waited on).
        std::optional<QByteArray> atStart;
        EXPECT_TRUE(HostileFiles::returnsWithoutBlocking([&] { atStart = PasteKeysRecord::read(path); }, {path}));
        if (kind != Kind::sparse)
            EXPECT_FALSE(atStart);
        else
            EXPECT_FALSE(atStart && PasteKeysRecord::codesFor(*atStart, ":9"));

        // At a paste: the record is kept, in a file made afresh where something else stood.
        bool kept = false;
        QString note;
        EXPECT_TRUE(HostileFiles::returnsWithoutBlocking(
            [&] { kept = PasteKeysRecord::write(path, ":9", {37, 55}, &note); }, {path}));
        EXPECT_TRUE(kept);
        EXPECT_TRUE(HostileFiles::isOwnRegularFile(path));
        EXPECT_EQ(PasteKeysRecord::read(path), QByteArray(":9\n37 55 \n"));
        if (kind == Kind::sparse) {
            EXPECT_TRUE(note.isEmpty()) << note.toStdString(); // the user's own file: used as it is
        } else {
            EXPECT_TRUE(note.startsWith(path + QStringLiteral(" was "))) << note.toStdString();
            EXPECT_TRUE(note.endsWith(QStringLiteral("; made afresh"))) << note.toStdString();
        }
        EXPECT_EQ(HostileFiles::keptIntact(kind, path, elsewhere.path()), QString());
        PasteKeysRecord::remove(path);
    }
}

TEST(RuntimeFiles, TheOneEngineLockIsTakenWhateverStoodInItsPlace)
{
    for (const Kind kind : HostileFiles::inPlaceOfAFile()) {
        SCOPED_TRACE(HostileFiles::nameOf(kind).toStdString());
        QTemporaryDir runtime, elsewhere;
        const ScopedEnv env("XDG_RUNTIME_DIR", runtime.path());
        const QString path = InstanceLock::pathFor(QString::fromLatin1(kLockName));
        ASSERT_EQ(path, runtime.filePath(QString::fromLatin1(kLockName) + QStringLiteral(".lock")));
        ASSERT_TRUE(HostileFiles::plant(kind, path, elsewhere.path()));

        std::optional<InstanceLock> lock;
        EXPECT_TRUE(HostileFiles::returnsWithoutBlocking([&] { lock.emplace(QString::fromLatin1(kLockName)); }, {path}));
        ASSERT_TRUE(lock);
        EXPECT_EQ(lock->state(), InstanceLock::State::held) << lock->error().toStdString();
        EXPECT_TRUE(HostileFiles::isOwnRegularFile(path));
        EXPECT_EQ(lock->note().isEmpty(), kind == Kind::sparse) << lock->note().toStdString();
        EXPECT_EQ(HostileFiles::keptIntact(kind, path, elsewhere.path()), QString());
    }
}

// Without XDG_RUNTIME_DIR the engine keeps its runtime files in a folder of
// its own under the cache. Whatever else stands there is not written through.
TEST(RuntimeFiles, ARefusedRuntimeFolderIsNeverWrittenThrough)
{
    for (const Kind kind : HostileFiles::inPlaceOfAFolder()) {
        SCOPED_TRACE(HostileFiles::nameOf(kind).toStdString());
        QTemporaryDir home, elsewhere;
        const ScopedEnv noRuntime("XDG_RUNTIME_DIR", std::nullopt);
        const ScopedEnv cacheHome("XDG_CACHE_HOME", home.filePath(QStringLiteral(".cache")));
        ASSERT_TRUE(QDir().mkpath(XdgPaths::cacheHome()));
        const QString folder = XdgPaths::cacheHome() + QStringLiteral("/orvane-runtime");
        ASSERT_TRUE(HostileFiles::plant(kind, folder, elsewhere.path()));

        std::optional<InstanceLock> lock;
        EXPECT_TRUE(HostileFiles::returnsWithoutBlocking([&] { lock.emplace(QString::fromLatin1(kLockName)); }, {folder}));
        ASSERT_TRUE(lock);
        EXPECT_EQ(lock->state(), InstanceLock::State::held) << lock->error().toStdString();
        EXPECT_TRUE(HostileFiles::isOwnPrivateFolder(folder));
        EXPECT_TRUE(HostileFiles::isOwnRegularFile(folder + QLatin1Char('/') + QLatin1String(kLockName) + QStringLiteral(".lock")));
        EXPECT_TRUE(lock->note().startsWith(folder + QStringLiteral(" was "))) << lock->note().toStdString();
        EXPECT_EQ(HostileFiles::keptIntact(kind, folder, elsewhere.path()), QString());
        // Once made, the folder is the engine's: no further note.
        EXPECT_EQ(XdgPaths::resolveRuntimeDir().note, QString());
        EXPECT_EQ(XdgPaths::runtimeDir(), folder);
    }
}

// XDG_RUNTIME_DIR naming another user's folder is not the user's runtime
// folder: nothing is made in it, and the engine's own folder serves.
TEST(RuntimeFiles, ARuntimeFolderOfAnotherUsersIsNotUsed)
{
    const std::vector<Kind> others = HostileFiles::kinds({Kind::othersFolder});
    if (others.empty())
        GTEST_SKIP() << "another user's folder needs root to make";
    QTemporaryDir home, scratch;
    const QString theirs = scratch.filePath(QStringLiteral("run"));
    ASSERT_TRUE(HostileFiles::plant(Kind::othersFolder, theirs, {}));
    const ScopedEnv runtime("XDG_RUNTIME_DIR", theirs);
    const ScopedEnv cacheHome("XDG_CACHE_HOME", home.filePath(QStringLiteral(".cache")));

    const InstanceLock lock{QString::fromLatin1(kLockName)};
    EXPECT_EQ(lock.state(), InstanceLock::State::held) << lock.error().toStdString();
    EXPECT_TRUE(lock.note().contains(theirs)) << lock.note().toStdString();
    EXPECT_EQ(XdgPaths::runtimeDir(), XdgPaths::cacheHome() + QStringLiteral("/orvane-runtime"));
    EXPECT_EQ(HostileFiles::keptIntact(Kind::othersFolder, theirs, {}), QString());
}

} // namespace
