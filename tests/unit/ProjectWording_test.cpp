// The project describes itself: no file speaks of an outside blueprint, and
// the README, the docs and every text the programs show or log name the X11
// desktop's own parts, never another platform's.

#include "support/PlatformWording.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

// The tree is found through this environment variable; an empty value fails the first test's
// assertion.
QString sourceDir() { return qEnvironmentVariable("ORVANE_SOURCE_DIR"); }

// Text files of the source tree, without build folders, .git and caches.
QStringList treeFiles(const QString& root, const QStringList& under = {})
{
    QStringList files;
    // With no list given, every top-level entry of root, hidden ones included; otherwise only the
    // named entries.
    const QStringList tops = under.isEmpty()
        ? QDir(root).entryList(QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot | QDir::Hidden)
        : under;
    for (const QString& top : tops) {
        // Dot entries are skipped except .ci, which leaves out .git and caches.
        if (top.startsWith(QLatin1Char('.')) && top != QStringLiteral(".ci"))
            continue;
        // Any top entry whose name starts with build, such as build-debug, is left out.
        if (top.startsWith(QStringLiteral("build")))
            continue;
        const QString path = root + QLatin1Char('/') + top;
        // A named file such as README.md is taken as it is; a directory is walked recursively,
        // hidden files included.
        if (QFileInfo(path).isFile()) {
            files << path;
            continue;
        }
        QDirIterator it(path, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            files << it.next();
    }
    return files;
}

QString readText(const QString& path)
{
    QFile file(path);
    // Files over 4 MiB or that cannot be opened read as empty text, which matches nothing.
    if (file.size() > 4 * 1024 * 1024 || !file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    if (bytes.contains('\0'))
        return {}; // pictures, sounds
    return QString::fromUtf8(bytes);
}

struct Hit {
    QString where;
    QString what;
};

// Joins the hits one per line into the failure message.
std::string describe(const std::vector<Hit>& hits)
{
    QString text;
    for (const Hit& hit : hits)
        text += hit.where + QStringLiteral(": ") + hit.what + QLatin1Char('\n');
    return text.toStdString();
}

// Phrases that point at an outside description of the system instead of the
// system itself (built from pieces so this file does not hold them whole).
const QList<QRegularExpression>& outsidePhrases()
{
    // Built once on first use and shared by every later call.
    static const QList<QRegularExpression> phrases = {
        QRegularExpression(QStringLiteral("the ") + QStringLiteral("design"), QRegularExpression::CaseInsensitiveOption),
        QRegularExpression(QStringLiteral("\\bthe ") + QStringLiteral("spec\\b"), QRegularExpression::CaseInsensitiveOption),
        QRegularExpression(QStringLiteral("\\bspecifi") + QStringLiteral("cation\\b"), QRegularExpression::CaseInsensitiveOption),
        QRegularExpression(QStringLiteral("departs ") + QStringLiteral("from"), QRegularExpression::CaseInsensitiveOption),
    };
    return phrases;
}

TEST(ProjectWording, NoFileInTheTreeSpeaksOfAnOutsideBlueprint)
{
    ASSERT_FALSE(sourceDir().isEmpty());
    const QStringList files = treeFiles(sourceDir());
    // Fewer than 100 files means the scan did not reach the real tree, so the test stops rather
    // than passing on nothing.
    ASSERT_GT(files.size(), 100) << "the source tree was not found";
    std::vector<Hit> hits;
    for (const QString& path : files) {
        const QString text = readText(path);
        for (const QRegularExpression& phrase : outsidePhrases()) {
            // Only the first match of each phrase in a file is reported.
            if (const QRegularExpressionMatch m = phrase.match(text); m.hasMatch()) {
                // The line number counts the newlines before the match: a match on the third line
                // has two before it, giving 3.
                const int line = int(text.left(m.capturedStart()).count(QLatin1Char('\n'))) + 1;
                hits.push_back({QDir(sourceDir()).relativeFilePath(path) + QLatin1Char(':') + QString::number(line),
                                m.captured()});
            }
        }
    }
    EXPECT_TRUE(hits.empty()) << describe(hits);
}

TEST(ProjectWording, TheReadmeAndTheDocsNameOnlyThisDesktopsParts)
{
    // README.md is a file and docs a directory, so at least two files are expected.
    QStringList files = treeFiles(sourceDir(), {QStringLiteral("README.md"), QStringLiteral("docs")});
    ASSERT_GE(files.size(), 2);
    std::vector<Hit> hits;
    for (const QString& path : files) {
        // Checked line by line so each hit carries its line number; an unreadable file becomes one
        // empty line.
        const QStringList lines = readText(path).split(QLatin1Char('\n'));
        for (qsizetype i = 0; i < lines.size(); ++i) {
            for (const QString& hit : PlatformWording::otherPlatformHits(lines[i]))
                hits.push_back({QDir(sourceDir()).relativeFilePath(path) + QLatin1Char(':') + QString::number(i + 1), hit});
        }
    }
    EXPECT_TRUE(hits.empty()) << describe(hits);
}

// Every quoted text in the programs' code: log lines, messages, labels.
TEST(ProjectWording, NoTextTheProgramsShowOrLogNamesAnotherPlatformsParts)
{
    const QStringList files = treeFiles(sourceDir(), {QStringLiteral("engine"), QStringLiteral("launcher"),
                                                      QStringLiteral("platform"), QStringLiteral("Shared")});
    ASSERT_GT(files.size(), 50);
    // Matches a double-quoted literal within one line, allowing escaped characters, and captures
    // the text between the quotes.
    static const QRegularExpression literal(QStringLiteral("\"((?:[^\"\\\\\\n]|\\\\.)*)\""));
    std::vector<Hit> hits;
    for (const QString& path : files) {
        // Only .cpp, .h, .qml and .js files are scanned; anything else in these folders is
        // skipped.
        if (!path.endsWith(QStringLiteral(".cpp")) && !path.endsWith(QStringLiteral(".h"))
            && !path.endsWith(QStringLiteral(".qml")) && !path.endsWith(QStringLiteral(".js")))
            continue;
        const QStringList lines = readText(path).split(QLatin1Char('\n'));
        for (qsizetype i = 0; i < lines.size(); ++i) {
            const QString line = lines[i].trimmed();
            // Whole-line comments and includes are skipped, so quoted header names and words
            // quoted in comments do not count, while a literal after code on the same line still
            // does.
            if (line.startsWith(QStringLiteral("//")) || line.startsWith(QStringLiteral("#include")))
                continue;
            // Matching runs on the untrimmed line; the trimmed copy only decides whether to skip
            // it.
            for (auto it = literal.globalMatch(lines[i]); it.hasNext();) {
                const QString text = it.next().captured(1);
                for (const QString& hit : PlatformWording::otherPlatformHits(text))
                    hits.push_back({QDir(sourceDir()).relativeFilePath(path) + QLatin1Char(':') + QString::number(i + 1),
                                    hit + QStringLiteral(" in \"") + text + QLatin1Char('"')});
            }
        }
    }
    EXPECT_TRUE(hits.empty()) << describe(hits);
}

// The list itself: each word is caught where it would be written, and the
// words this program does use pass.
TEST(ProjectWording, TheWordListCatchesTheOtherPlatformsPartsAndPassesOurs)
{
    // Each case states whether otherPlatformHits finds anything; the false cases are wording this
    // program uses itself.
    const struct {
        const char* text;
        bool caught;
    } cases[] = {
        {"Posting Cmd+V paste...", true},
        {"CGEvent Cmd+V posted", true},
        {"Audio subsystem pre-warmed (AVAudioEngine)", true},
        {"Creating event tap with mask: 7168", true},
        {"AXIsProcessTrusted: true", true},
        {"please grant in System Settings", true},
        {"Device token loaded from Keychain", true},
        {"Option + Space", true},
        {"\u2318Space", true},
        {"Record from the menu bar", true},
        {"Posting paste keys through XTest...", false},
        {"Audio subsystem pre-warmed (PulseAudio)", false},
        {"Alt+Space, Ctrl+Shift+V, Super+Space", false},
        {"Build options and switches", false},
        {"Device token loaded from the keyring", false},
        {"the test command", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(!PlatformWording::otherPlatformHits(QString::fromUtf8(c.text)).isEmpty(), c.caught) << c.text;
}

} // namespace
