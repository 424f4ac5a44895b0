// Copies of a recording made for the on-device model hold the user's voice:
// the ones a killed run left behind go at the next start, while a copy in use
// and anything not ours stay.

#include "Helpers/History/TemporaryRecordingCopy.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class RuntimeFolder {
public:
    RuntimeFolder()
        : m_saved(qgetenv("XDG_RUNTIME_DIR"))
    {
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_dir.path()));
    }
    ~RuntimeFolder() { qputenv("XDG_RUNTIME_DIR", m_saved); }
    QString file(const QString& name) const { return m_dir.filePath(name); }

private:
    QTemporaryDir m_dir;
    QByteArray m_saved;
};

bool write(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    // True only when the file opened and every byte went out; a short write counts as failure.
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

TEST(TemporaryRecordingCopy, LeftoversOfAKilledRunGoACopyInUseAndOtherFilesStay)
{
    RuntimeFolder runtime;
    QTemporaryDir elsewhere;
    // Prefix, upper-case hyphenated hex GUID and ".wav": the shape the second test shows
    // isLeftoverName accepts.
    const QString killedRun = runtime.file(QStringLiteral("orvane_fallback_0F8E2D5C-1B7A-4C3D-9E6F-A1B2C3D4E5F6.wav"));
    ASSERT_TRUE(write(killedRun, "RIFF voice"));
    const QString notOurs = runtime.file(QStringLiteral("orvane_fallback_notes.wav"));
    ASSERT_TRUE(write(notOurs, "kept"));
    const QString target = elsewhere.filePath(QStringLiteral("target.wav"));
    ASSERT_TRUE(write(target, "kept"));
    // A symbolic link carrying a leftover's name but pointing outside the runtime folder. The
    // checks below require that neither the link nor its target is removed.
    const QString link = runtime.file(QStringLiteral("orvane_fallback_11111111-2222-3333-4444-555555555555.wav"));
    ASSERT_TRUE(QFile::link(target, link));

    // Written after the planted files, and still alive when removeLeftovers runs, so its file is
    // one in use.
    TemporaryRecordingCopy inUse("RIFF live");
    ASSERT_TRUE(inUse.written());
    ASSERT_EQ(QFileInfo(inUse.path()).absolutePath(), QFileInfo(killedRun).absolutePath());

    // The count is 1: of the four files that carry the prefix, only killedRun is removed. notOurs
    // fails the name test, inUse is kept, and the link is neither removed nor counted.
    EXPECT_EQ(TemporaryRecordingCopy::removeLeftovers(), 1);
    EXPECT_FALSE(QFile::exists(killedRun));
    EXPECT_TRUE(QFile::exists(inUse.path()));
    EXPECT_TRUE(QFile::exists(notOurs));
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_TRUE(QFile::exists(target));
}

// Each false case breaks the name in exactly one way: lower-case hex, an extra suffix, a short
// last group, a misplaced hyphen, a non-hex digit, no GUID, a damaged prefix and extension, or an
// empty string.
TEST(TemporaryRecordingCopy, OnlyItsOwnNamesCountAsLeftovers)
{
    const struct {
        const char* name;
        bool ours;
    } cases[] = {
        {"orvane_fallback_0F8E2D5C-1B7A-4C3D-9E6F-A1B2C3D4E5F6.wav", true},
        {"orvane_fallback_0f8e2d5c-1b7a-4c3d-9e6f-a1b2c3d4e5f6.wav", false}, // never written in lower case
        {"orvane_fallback_0F8E2D5C-1B7A-4C3D-9E6F-A1B2C3D4E5F6.wav.part", false},
        {"orvane_fallback_0F8E2D5C-1B7A-4C3D-9E6F-A1B2C3D4E5F.wav", false},
        {"orvane_fallback_0F8E2D5C1B7A-4C3D-9E6F-A1B2C3D4E5F6-.wav", false},
        {"orvane_fallback_0F8E2D5C-1B7A-4C3D-9E6F-A1B2C3D4E5G6.wav", false},
        {"orvane_fallback_notes.wav", false},
        {"xorvane_fallback_0F8E2D5C-1B7A-4C3D-9E6F-A1B2C3D4E5F6.wa", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TemporaryRecordingCopy::isLeftoverName(QString::fromLatin1(c.name)), c.ours) << c.name;
    // What the class itself writes is recognised.
    TemporaryRecordingCopy copy("RIFF");
    EXPECT_TRUE(TemporaryRecordingCopy::isLeftoverName(QFileInfo(copy.path()).fileName()));
}

} // namespace
