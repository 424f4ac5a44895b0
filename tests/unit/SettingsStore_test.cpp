// The typed settings file both programs share: types survive a round trip
// between two stores (two processes), damaged files are kept aside, the file
// is private, and registered defaults never reach the disk.

#include "Shared/Defaults.h"
#include "Shared/SettingsFormat.h"
#include "support/FileStamp.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include <sys/stat.h>

namespace {

// Each test gets a fresh temporary folder and a settings path inside it. fileBytes reads the file
// raw and returns empty bytes when it cannot be opened, so an absent file and an empty one look
// alike.
class SettingsStoreTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path() const { return dir.path() + QStringLiteral("/com.example.test.json"); }
    QByteArray fileBytes() const
    {
        QFile f(path());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

TEST_F(SettingsStoreTest, ValuesKeepTheirTypeInAnotherStoreOnTheSameFile)
{
    // A UTC time with milliseconds, so the round trip must keep sub-second precision.
    const QDateTime date = QDateTime(QDate(2026, 12, 13), QTime(8, 15, 30, 250), Qt::UTC);
    {
        // The writer lives in its own scope and is destroyed before the reader opens, as when
        // another process wrote the file.
        Defaults writer(path());
        writer.set(QStringLiteral("anInt"), 49);
        writer.set(QStringLiteral("aBool"), true);
        // A whole double such as -1.0 must come back as a double, not as an integer.
        writer.set(QStringLiteral("wholeDouble"), -1.0);
        writer.set(QStringLiteral("aDouble"), 200.5);
        writer.set(QStringLiteral("aString"), QStringLiteral("auto"));
        // Text that looks like a number must stay text.
        writer.set(QStringLiteral("numericString"), QStringLiteral("61"));
        writer.set(QStringLiteral("aDate"), date);
        ASSERT_TRUE(writer.synchronize());
    }
    // What the other program decodes from the file.
    QSettings::SettingsMap onDisk;
    // Decodes the raw bytes the way the other program would, without a store in between.
    ASSERT_TRUE(SettingsFormat::decode(fileBytes(), &onDisk));
    // The int 49 decodes as a 64-bit LongLong, whatever width it was set with.
    EXPECT_EQ(onDisk.value(QStringLiteral("anInt")).typeId(), QMetaType::LongLong);
    EXPECT_EQ(onDisk.value(QStringLiteral("wholeDouble")).typeId(), QMetaType::Double);
    EXPECT_EQ(onDisk.value(QStringLiteral("aDate")).typeId(), QMetaType::QDateTime);
    EXPECT_EQ(onDisk.value(QStringLiteral("aBool")).typeId(), QMetaType::Bool);

    Defaults reader(path());
    EXPECT_EQ(reader.integer(QStringLiteral("anInt")), 49);
    EXPECT_EQ(reader.object(QStringLiteral("aBool")).typeId(), QMetaType::Bool);
    EXPECT_EQ(reader.object(QStringLiteral("wholeDouble")).typeId(), QMetaType::Double);
    EXPECT_EQ(reader.doubleValue(QStringLiteral("wholeDouble")), -1.0);
    EXPECT_EQ(reader.doubleValue(QStringLiteral("aDouble")), 200.5);
    EXPECT_EQ(reader.object(QStringLiteral("numericString")).typeId(), QMetaType::QString);
    EXPECT_EQ(reader.object(QStringLiteral("aDate")).toDateTime(), date);
}

TEST_F(SettingsStoreTest, AWriteOfTheOtherProgramIsSeenWithoutRestart)
{
    // The engine's store reads the key before the launcher writes it; an absent key reads as 0.
    Defaults engine(path());
    EXPECT_EQ(engine.integer(QStringLiteral("hotkeyKeyCode")), 0);
    Defaults launcher(path());
    launcher.set(QStringLiteral("hotkeyKeyCode"), 2);
    ASSERT_TRUE(launcher.synchronize());
    // Same-second rewrites differ in size here; the store notices either change.
    engine.synchronize();
    // The engine sees the launcher's value only because synchronize noticed that the file changed
    // on disk.
    EXPECT_EQ(engine.integer(QStringLiteral("hotkeyKeyCode")), 2);
}

// Typed reads take only their own type (whole doubles count as integers) and
// clamp numbers beyond 64 bits; anything else reads as the registered value,
// else as absent, and is reported once per stored value.
TEST_F(SettingsStoreTest, TypedReadsRefuseOtherTypesAndClampHugeNumbers)
{
    QStringList reported;
    // The log handler is process-wide and captures a local, so it is cleared before reported goes
    // out of scope.
    Defaults::setLogHandler([&](const QString& line) { reported << line; });
    Defaults store(path());
    store.registerDefaults({{QStringLiteral("registered"), QVariant::fromValue<qlonglong>(7)}});
    // 1e308 and -1e308 lie far outside 64 bits and must clamp to the qint64 limits rather than
    // overflow.
    store.set(QStringLiteral("huge"), 1e308);
    store.set(QStringLiteral("tiny"), -1e308);
    store.set(QStringLiteral("whole"), 42.0);
    store.set(QStringLiteral("text"), QStringLiteral("abc"));
    // The registered key holds the text "12", which is not a whole number, so it reads as the
    // registered 7.
    store.set(QStringLiteral("registered"), QStringLiteral("12"));
    // The int 1 is not a Boolean and reads as false. The text "2.5" is not a double and reads as
    // 0.0. A list is not text and reads as a null string.
    store.set(QStringLiteral("flag"), 1);
    store.set(QStringLiteral("number"), QStringLiteral("2.5"));
    store.set(QStringLiteral("list"), QVariantList{1});
    ASSERT_TRUE(store.synchronize());

    Defaults reader(path());
    // The reader needs its own registration, because registered defaults are never written to the
    // file.
    reader.registerDefaults({{QStringLiteral("registered"), QVariant::fromValue<qlonglong>(7)}});
    EXPECT_EQ(reader.integer(QStringLiteral("huge")), std::numeric_limits<qint64>::max());
    EXPECT_EQ(reader.integer(QStringLiteral("tiny")), std::numeric_limits<qint64>::min());
    EXPECT_EQ(reader.integer(QStringLiteral("whole")), 42);
    EXPECT_EQ(reader.integer(QStringLiteral("text")), 0);
    EXPECT_EQ(reader.integer(QStringLiteral("registered")), 7);
    EXPECT_FALSE(reader.boolean(QStringLiteral("flag")));
    EXPECT_EQ(reader.doubleValue(QStringLiteral("number")), 0.0);
    EXPECT_EQ(reader.doubleValue(QStringLiteral("whole")), 42.0);
    EXPECT_TRUE(reader.string(QStringLiteral("list")).isNull());
    EXPECT_TRUE(reader.string(QStringLiteral("flag")).isNull());
    EXPECT_EQ(reader.string(QStringLiteral("text")), QStringLiteral("abc"));
    reader.integer(QStringLiteral("text")); // a second read of the same value is not reported again
    Defaults::setLogHandler({});

    // Each complaint names the key and the stored value and appears exactly once, even though the
    // text key was read twice.
    EXPECT_EQ(reported.filter(QStringLiteral("stored text \"abc\" is not a whole number")).size(), 1)
        << reported.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(reported.filter(QStringLiteral("stored registered \"12\" is not a whole number")).size(), 1);
    EXPECT_EQ(reported.filter(QStringLiteral("stored flag 1 is not a Boolean")).size(), 1);
    EXPECT_EQ(reported.filter(QStringLiteral("stored list [1] is not text")).size(), 1);
}

TEST_F(SettingsStoreTest, RegisteredDefaultsAreAnOverlayNeverWritten)
{
    Defaults store(path());
    // The default lives only in memory: the Boolean reads true, yet the store has no stored value
    // for it and the file never names the key.
    store.registerDefaults({{QStringLiteral("showVisualFeedback"), true}});
    store.set(QStringLiteral("language"), QStringLiteral("de"));
    ASSERT_TRUE(store.synchronize());
    EXPECT_TRUE(store.boolean(QStringLiteral("showVisualFeedback")));
    EXPECT_FALSE(store.hasStoredValue(QStringLiteral("showVisualFeedback")));
    EXPECT_FALSE(fileBytes().contains("showVisualFeedback"));
    EXPECT_TRUE(fileBytes().contains("language"));
}

// Setting what the file already holds leaves nothing to write: neither the
// store's own deferred write nor a synchronize rewrites the file. Anything
// that would read back differently does.
TEST_F(SettingsStoreTest, AWriteThatChangesNothingLeavesTheFileAlone)
{
    // Whether a case rewrites the file depends on whether the value would read back differently. A
    // plain int 7 matches the stored qlonglong 7, but 7.0 would come back as a double, so that
    // case rewrites.
    const struct {
        const char* name;
        std::function<void(Defaults&)> change;
        bool rewrites;
    } cases[] = {
        {"the same Boolean", [](Defaults& d) { d.set(QStringLiteral("flag"), false); }, false},
        {"the same whole number, another width", [](Defaults& d) { d.set(QStringLiteral("count"), 7); }, false},
        {"the same text", [](Defaults& d) { d.set(QStringLiteral("text"), QStringLiteral("auto")); }, false},
        {"an absent key removed", [](Defaults& d) { d.remove(QStringLiteral("absent")); }, false},
        {"an absent key set to nothing", [](Defaults& d) { d.set(QStringLiteral("absent"), QVariant()); }, false},
        {"a changed Boolean", [](Defaults& d) { d.set(QStringLiteral("flag"), true); }, true},
        {"the same number as a double", [](Defaults& d) { d.set(QStringLiteral("count"), 7.0); }, true},
        {"a stored key removed", [](Defaults& d) { d.remove(QStringLiteral("text")); }, true},
        {"a new key", [](Defaults& d) { d.set(QStringLiteral("absent"), false); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The file is removed and seeded afresh for each case, so every case starts from the same
        // three stored values.
        QFile::remove(path());
        {
            Defaults seed(path());
            seed.set(QStringLiteral("flag"), false);
            seed.set(QStringLiteral("count"), QVariant::fromValue<qlonglong>(7));
            seed.set(QStringLiteral("text"), QStringLiteral("auto"));
            ASSERT_TRUE(seed.synchronize());
        }
        Defaults store(path());
        // The stamp is taken after the store has opened and before the change, so opening alone
        // cannot count as a rewrite.
        const FileStamp before = FileStamp::of(path());
        c.change(store);
        QCoreApplication::processEvents(); // the store's own deferred write
        ASSERT_TRUE(store.synchronize());
        // A case passes when the file's stamp changes exactly when rewrites is true.
        EXPECT_EQ(!(FileStamp::of(path()) == before), c.rewrites);
    }
}

// "The same value" is judged against the file as it is now: a value the
// other program changed meanwhile is written back.
TEST_F(SettingsStoreTest, ASetIsComparedWithWhatTheOtherProgramWrote)
{
    Defaults engine(path());
    engine.set(QStringLiteral("flag"), false);
    ASSERT_TRUE(engine.synchronize());
    Defaults launcher(path());
    launcher.set(QStringLiteral("flag"), true);
    ASSERT_TRUE(launcher.synchronize());
    // The engine's store still holds false in memory, but the file now holds true; the set is
    // compared with the file, so false is written back.
    engine.set(QStringLiteral("flag"), false);
    ASSERT_TRUE(engine.synchronize());
    EXPECT_FALSE(Defaults(path()).boolean(QStringLiteral("flag")));
}

TEST_F(SettingsStoreTest, FileIsPrivateToTheUser)
{
    Defaults store(path());
    store.set(QStringLiteral("k"), 1);
    ASSERT_TRUE(store.synchronize());
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path()).constData(), &st), 0);
    // Only the permission bits are compared: read and write for the owner and nothing for anyone
    // else.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SettingsStoreTest, DamagedFileIsMovedAsideAndTheStoreStartsEmpty)
{
    {
        QFile f(path());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // JSON cut off after its first value, which cannot be parsed.
        f.write("{\"hotkeyKeyCode\": 49, oops");
    }
    // The damaged file is made readable by others first, so the check below shows the copy kept
    // aside is made private rather than inheriting that mode.
    ASSERT_EQ(::chmod(QFile::encodeName(path()).constData(), 0644), 0);
    QStringList logged;
    Defaults::setLogHandler([&](const QString& line) { logged << line; });
    Defaults store(path());
    Defaults::setLogHandler({});

    EXPECT_EQ(store.integer(QStringLiteral("hotkeyKeyCode")), 0);
    // The aside copy keeps the settings file's name with a .corrupt- suffix; the rest of the
    // suffix is matched by the glob.
    const QStringList aside = QDir(dir.path()).entryList({QStringLiteral("com.example.test.json.corrupt-*")});
    ASSERT_EQ(aside.size(), 1);
    QFile kept(dir.path() + QLatin1Char('/') + aside.first());
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("{\"hotkeyKeyCode\": 49, oops"));
    // It may hold a legacy API key: the copy kept aside is private, whatever mode the file had.
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(kept.fileName()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(logged.size(), 1);
    EXPECT_TRUE(logged.first().contains(QStringLiteral("moved aside")));

    // After the move, the empty store must still be able to write a fresh file.
    store.set(QStringLiteral("language"), QStringLiteral("en"));
    EXPECT_TRUE(store.synchronize());
}

TEST_F(SettingsStoreTest, FileDamagedByTheOtherProgramWhileRunningIsKeptAside)
{
    Defaults store(path());
    store.set(QStringLiteral("a"), 1);
    ASSERT_TRUE(store.synchronize());
    {
        QFile f(path());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // A top-level array is not a settings object, and the text is longer than the file it
        // replaces, so its size differs and the store notices the rewrite.
        f.write("[1, 2, 3] but longer than before");
    }
    store.set(QStringLiteral("b"), 2);
    // Synchronize reads the damaged file, moves it aside and still succeeds in writing the store's
    // values.
    ASSERT_TRUE(store.synchronize());
    EXPECT_EQ(QDir(dir.path()).entryList({QStringLiteral("*.corrupt-*")}).size(), 1);
}

struct DecodeCase {
    const char* name;
    QByteArray bytes;
    bool ok;
    // keys lists the keys that decoded; badKeys lists the keys dropped for a malformed value while
    // their neighbours still decoded.
    QStringList keys = {};    // decoded
    QStringList badKeys = {}; // left out, each alone
};

TEST(SettingsFormatDecode, AcceptsOnlyWellFormedTypedObjects)
{
    // An empty file or one of only whitespace decodes as empty settings. Only text that is not
    // JSON, or whose top level is not an object, fails the whole decode.
    const DecodeCase cases[] = {
        {"empty file", "", true},
        {"whitespace", "  \n", true},
        {"empty object", "{}", true},
        {"plain values", R"({"a": 1, "b": true, "c": "x"})", true, {"a", "b", "c"}},
        {"tagged double", R"({"x": {"$double": -1}})", true, {"x"}},
        {"tagged date", R"({"d": {"$date": "2026-12-13T08:15:00.000Z"}})", true, {"d"}},
        {"not json", "hotkeyKeyCode=49", false},
        {"array at top", "[1,2]", false},
        {"truncated", R"({"a": 1)", false},
        // One value of the wrong shape costs its key only, not the whole file.
        {"bad double tag", R"({"x": {"$double": "one"}, "a": 1})", true, {"a"}, {"x"}},
        {"NaN double tag", R"({"hotkeyModifiers": {"$double": "NaN"}, "hotkeyKeyCode": 12})", true, {"hotkeyKeyCode"},
         {"hotkeyModifiers"}},
        {"bad date tag", R"({"d": {"$date": "yesterday"}, "e": "x"})", true, {"e"}, {"d"}},
        {"bad tag deep inside", R"({"list": [1, {"$data": 5}], "b": false})", true, {"b"}, {"list"}},
    };
    for (const DecodeCase& c : cases) {
        QSettings::SettingsMap map;
        QStringList badKeys;
        EXPECT_EQ(SettingsFormat::decode(c.bytes, &map, nullptr, &badKeys), c.ok) << c.name;
        // SettingsMap is a QMap, so its keys come back sorted; each case lists them in that order.
        EXPECT_EQ(map.keys(), c.keys) << c.name;
        EXPECT_EQ(badKeys, c.badKeys) << c.name;
    }
}

TEST_F(SettingsStoreTest, AMalformedValueResetsOnlyItsKeyAndIsReported)
{
    {
        QFile f(path());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(R"({"hotkeyKeyCode": 12, "hotkeyModifiers": {"$double": "NaN"}, "language": "de"})");
    }
    QStringList logged;
    Defaults::setLogHandler([&](const QString& line) { logged << line; });
    Defaults store(path());
    // hotkeyModifiers was dropped for its NaN, so it reads as this registered value, while its
    // neighbours keep their stored ones.
    store.registerDefaults({{QStringLiteral("hotkeyModifiers"), 524288}});
    EXPECT_EQ(store.integer(QStringLiteral("hotkeyKeyCode")), 12);
    EXPECT_EQ(store.string(QStringLiteral("language")), QStringLiteral("de"));
    EXPECT_EQ(store.integer(QStringLiteral("hotkeyModifiers")), 524288);
    Defaults::setLogHandler({});
    // A single bad value does not count as a damaged file, so nothing is moved aside.
    EXPECT_TRUE(QDir(dir.path()).entryList({QStringLiteral("*.corrupt-*")}).isEmpty());
    EXPECT_EQ(logged, QStringList{QStringLiteral("Settings: %1 holds a malformed value under \"hotkeyModifiers\"; that "
                                                 "setting reads as its default").arg(path())});
}

} // namespace

namespace {
// A line of /proc/self/status ("VmRSS", "VmHWM"), in KiB.
qint64 statusKiB(const QByteArray& field)
{
    // Finds the line "field:" and returns its first number; for example "VmRSS:   12345 kB" gives
    // 12345. It returns -1 when the file cannot be read or the field is absent.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}
// VmHWM is the peak resident size so far; VmRSS is the present one.
qint64 peakKiB() { return statusKiB("VmHWM"); }
qint64 residentKiB() { return statusKiB("VmRSS"); }
// Sets the peak back to the present resident size.
bool resetPeak()
{
    // On Linux, writing 5 to clear_refs resets the peak to the present resident size. It returns
    // false when that write is not possible, and the memory check below is then skipped.
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}
} // namespace

// A settings file larger than any real one (1 MiB) is set aside unread, like a
// damaged one, and memory stays near where it was. A link to the settings (a
// dotfile manager's) keeps working; when what it leads to must be set aside,
// the link itself is moved and its target stays as it was.
TEST_F(SettingsStoreTest, ALargeFileIsSetAsideUnreadAndALinkedOnesTargetIsKept)
{
    // Link targets live in this separate folder, which the per-row cleanup leaves alone.
    const QString elsewhere = dir.path() + QStringLiteral("/dotfiles");
    QDir().mkpath(elsewhere);
    const QByteArray small = R"({"language": "de"})";
    // Valid settings, padded past the bound: not settings any program writes.
    const QByteArray large = QByteArray("{\"language\": \"de\"") + QByteArray(10 * 1024 * 1024, ' ') + "}";
    // Resizing after a short write extends the file to 1 GiB of holes, so it claims that size
    // without filling the disk.
    const qint64 sparseSize = 1024LL * 1024 * 1024;
    const auto write = [](const QString& file, const QByteArray& bytes) {
        QFile f(file);
        return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
    };
    const auto sparse = [&](const QString& file) {
        QFile f(file);
        return f.open(QIODevice::WriteOnly) && f.write("{\"language\": \"de\"") > 0 && f.resize(sparseSize);
    };
    // A plain read-only open of a FIFO waits for a writer, so a FIFO checks that opening the store
    // does not wait.
    const auto fifo = [](const QString& file) { return ::mkfifo(QFile::encodeName(file).constData(), 0600) == 0; };
    enum class Outcome { used, setAside };
    const struct {
        const char* what;
        bool linked; // the settings path is a link to the file in `elsewhere`
        std::function<bool(const QString&)> make;
        Outcome outcome;
    } rows[] = {
        {"a small file behind a link", true, [&](const QString& f) { return write(f, small); }, Outcome::used},
        {"a 10 MiB file", false, [&](const QString& f) { return write(f, large); }, Outcome::setAside},
        {"a 10 MiB file behind a link", true, [&](const QString& f) { return write(f, large); }, Outcome::setAside},
        {"a 1 GiB file behind a link", true, sparse, Outcome::setAside},
        {"a FIFO", false, fifo, Outcome::setAside},
        {"a FIFO behind a link", true, fifo, Outcome::setAside},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Clears every entry in the test folder before each row, including links, hidden aside
        // copies and FIFOs (QDir::System).
        for (const QString& name : QDir(dir.path()).entryList(QDir::Files | QDir::System | QDir::Hidden))
            QFile::remove(dir.path() + QLatin1Char('/') + name);
        const QString target = row.linked ? elsewhere + QStringLiteral("/settings.json") : path();
        QFile::remove(target);
        ASSERT_TRUE(row.make(target));
        if (row.linked) {
            // Makes the settings path a symbolic link that points to the file in the dotfiles
            // folder.
            ASSERT_TRUE(QFile::link(target, path()));
        }
        // Size, modification time and permissions of what the link leads to are taken beforehand,
        // to show the user's file is left as it was.
        const QFileInfo before(target);
        const qint64 targetSize = before.size();
        const QDateTime targetModified = before.lastModified();
        const QFile::Permissions targetPermissions = before.permissions();

        QStringList logged;
        Defaults::setLogHandler([&](const QString& line) { logged << line; });
        const qint64 residentBefore = residentKiB();
        // Resetting the peak just before the store opens lets the peak measure only what opening
        // costs.
        const bool peakReset = resetPeak();
        {
            Defaults store(path());
            EXPECT_EQ(store.string(QStringLiteral("language")), row.outcome == Outcome::used ? "de" : QString());
            if (peakReset) {
                // Growth stays under 8 MiB, less than the 10 MiB file, so the large file was not
                // read whole into memory.
                EXPECT_LT(peakKiB() - residentBefore, 8 * 1024) << "memory stays near where it was";
            }
            // A write after opening must land either in the linked file or in a fresh file that
            // replaces the one set aside.
            store.set(QStringLiteral("model"), QStringLiteral("m"));
            EXPECT_TRUE(store.synchronize());
        }
        Defaults::setLogHandler({});

        // The aside entry is listed with System and Hidden too, because what is moved aside may be
        // a FIFO or a link.
        const QStringList aside = QDir(dir.path()).entryList({QStringLiteral("com.example.test.json.corrupt-*")},
                                                             QDir::Files | QDir::System | QDir::Hidden);
        if (row.outcome == Outcome::used) {
            EXPECT_TRUE(aside.isEmpty());
            EXPECT_TRUE(QFileInfo(path()).isSymLink()) << "the link keeps working";
            QFile kept(target);
            ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
            EXPECT_TRUE(kept.readAll().contains("\"model\"")) << "a write reaches the linked file";
            continue;
        }
        ASSERT_EQ(aside.size(), 1);
        const QString asidePath = dir.path() + QLatin1Char('/') + aside.first();
        ASSERT_EQ(logged.size(), 1) << logged.join('\n').toStdString();
        // The log must name the exact aside path, so the user can find what was moved.
        EXPECT_TRUE(logged.first().contains(QStringLiteral("moved aside to ") + asidePath)) << logged.first().toStdString();
        // A fresh, private settings file in its place takes the writes.
        EXPECT_FALSE(QFileInfo(path()).isSymLink());
        EXPECT_TRUE(QFileInfo(path()).isFile());
        Defaults reread(path());
        EXPECT_EQ(reread.string(QStringLiteral("model")), QStringLiteral("m"));
        if (row.linked) {
            EXPECT_TRUE(logged.first().contains(QStringLiteral("which is left untouched")));
            EXPECT_TRUE(QFileInfo(asidePath).isSymLink()) << "the link itself was moved aside";
            // The moved-aside link still leads to the original target.
            EXPECT_EQ(QFileInfo(asidePath).symLinkTarget(), target);
        }
        // The user's file whole: behind a link where it was, else under the aside name.
        const QFileInfo after(row.linked ? target : asidePath);
        EXPECT_EQ(after.size(), targetSize) << "the user's file is whole";
        EXPECT_EQ(after.lastModified(), targetModified);
        if (row.linked) {
            // Only for a link: the file it leads to keeps its mode, while a file moved aside
            // itself may be made private.
            EXPECT_EQ(after.permissions(), targetPermissions) << "what a link leads to keeps its mode";
        }
    }
}
