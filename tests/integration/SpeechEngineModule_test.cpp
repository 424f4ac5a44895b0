// The on-device engine's module: mapped only when first asked for, found in
// the program's own bundle (the build tree's and the installed one), and
// refused with a message naming the file when it is missing, not a module of
// this build, or open to changes by other users.

#include "Core/OnDevice/SpeechEngineModule.h"
#include "Core/OnDevice/WavSamples.h"
#include "support/BundleTree.h"
#include "support/TestAudio.h"
#include "support/TinyWhisperModel.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>

namespace {

// Reads this process's memory map listing and checks whether any mapped path contains the name; a
// map file that fails to open counts as not mapped.
bool mappedHere(const QString& fileName)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(fileName.toUtf8());
}

class SpeechEngineModuleTest : public ::testing::Test {
protected:
    // Writes a fresh tiny model into the fixture's folder on each call, at the same path; a failed
    // write is recorded as a test failure, but the path is still returned.
    QString model()
    {
        const QString path = dir.filePath(QStringLiteral("model.bin"));
        EXPECT_TRUE(TinyWhisperModel::write(path));
        return path;
    }
    // Writes the test tone as a WAV file and reads it back through WavSamples, so the engine gets
    // its samples from that reader.
    std::vector<float> speech()
    {
        const QString path = dir.filePath(QStringLiteral("speech.wav"));
        EXPECT_TRUE(TestAudio::writeWav(path, TestAudio::tone(1.7)));
        return WavSamples::read(path).samples;
    }
    // Transcribes with an engine of the module at `modulePath`; the text, or the load's error.
    QString transcribeWith(const QString& modulePath)
    {
        // On failure the engine is null and the error carries the reason; prefixing it keeps the
        // reason visible when the result is compared with the expected sentence.
        const SpeechEngineLoad load = SpeechEngineModule::loadEngine(model(), modulePath);
        if (!load.engine)
            return QStringLiteral("load failed: ") + load.error;
        QString text;
        // Segment texts are joined without separators and trimmed once at the end.
        for (const SpeechSegment& segment : load.engine->transcribe(speech(), {}).segments)
            text += segment.text;
        return text.trimmed();
    }

    // Removed along with the fixture; model() and speech() write their files here.
    QTemporaryDir dir;
};

TEST_F(SpeechEngineModuleTest, BuildTreeModuleIsMappedOnFirstUseAndTranscribes)
{
    // The expected path is the Frameworks folder beside the executable's folder: an application
    // folder /x/bin gives /x/Frameworks/ followed by the file name, once cleanPath removes the
    // "..".
    const QString path = SpeechEngineModule::defaultPath();
    EXPECT_EQ(path, QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../Frameworks/")
                                    + QString::fromLatin1(SpeechEngineModule::kFileName)));
    ASSERT_TRUE(QFileInfo(path).isFile()) << path.toStdString();
    // Checked before any transcription in this process, so this relies on no earlier test in the
    // same process having loaded the module.
    EXPECT_FALSE(mappedHere(QString::fromLatin1(SpeechEngineModule::kFileName)));

    EXPECT_EQ(transcribeWith(path), TinyWhisperModel::sentence());
    EXPECT_TRUE(mappedHere(QString::fromLatin1(SpeechEngineModule::kFileName)));
    // An empty string means no error: the first load's result is answered again for the same path.
    EXPECT_EQ(SpeechEngineModule::ensureLoaded(path), QString()); // loaded once, answered from then on
}

TEST_F(SpeechEngineModuleTest, InstalledBundleShipsAWorkingModule)
{
    // The module is expected in the Frameworks folder one level above the engine's folder, the
    // same layout the build tree uses.
    const QString bundle = BundleTree::installReal(dir.filePath(QStringLiteral("opt")));
    const QString engine = BundleTree::engineExecutable(bundle);
    ASSERT_TRUE(QFileInfo(engine).isExecutable()) << engine.toStdString();
    const QString module = QDir::cleanPath(QFileInfo(engine).absolutePath() + QStringLiteral("/../Frameworks/")
                                           + QString::fromLatin1(SpeechEngineModule::kFileName));
    ASSERT_TRUE(QFileInfo(module).isFile()) << module.toStdString();
    EXPECT_EQ(transcribeWith(module), TinyWhisperModel::sentence());
}

TEST_F(SpeechEngineModuleTest, UnusableModulesAreRefusedNamingTheFile)
{
    const QString built = SpeechEngineModule::defaultPath();
    struct Case {
        const char* name;
        // Each case builds its file inside the scratch folder it is given, and `why` is text the
        // refusal message must contain.
        std::function<QString(QTemporaryDir&)> make; // the path to try
        const char* why;
    };
    const std::vector<Case> cases = {
        {"missing", [](QTemporaryDir& d) { return d.filePath(QStringLiteral("Frameworks/liborvane_whisper.so")); },
         "the file is missing"},
        {"bare name", [](QTemporaryDir&) { return QStringLiteral("liborvane_whisper.so"); }, "not an absolute path"},
        {"folder", [](QTemporaryDir& d) { QDir(d.path()).mkdir(QStringLiteral("lib.so")); return d.filePath(QStringLiteral("lib.so")); },
         "not a regular file"},
        {"not a library",
         [](QTemporaryDir& d) {
             QFile f(d.filePath(QStringLiteral("garbage.so")));
             EXPECT_TRUE(f.open(QIODevice::WriteOnly));
             // The file only begins like an ELF object, so loading it fails, and the message is
             // expected to name the file.
             f.write("\x7f" "ELF but not really");
             return f.fileName();
         },
         "garbage.so"},
        {"a library without the entry", [](QTemporaryDir&) { return QStringLiteral("/lib/x86_64-linux-gnu/libz.so.1"); },
         "another version of Orvane"},
        {"writable by anyone",
         [built](QTemporaryDir& d) {
             const QString copy = d.filePath(QStringLiteral("open.so"));
             EXPECT_TRUE(QFile::copy(built, copy));
             // Only the write permission for others differs from the built module, so that
             // permission alone decides this refusal.
             QFile(copy).setPermissions(QFile(copy).permissions() | QFileDevice::WriteOther);
             return copy;
         },
         "can be changed by other users"},
        {"in a folder writable by anyone",
         [built](QTemporaryDir& d) {
             const QString folder = d.filePath(QStringLiteral("shared"));
             QDir().mkpath(folder);
             // The file inside is an unchanged copy, but its folder is writable and searchable by
             // others, so the check must look at the containing folder too.
             QFile(folder).setPermissions(QFile(folder).permissions() | QFileDevice::WriteOther
                                          | QFileDevice::ExeOther);
             EXPECT_TRUE(QFile::copy(built, folder + QStringLiteral("/liborvane_whisper.so")));
             return folder + QStringLiteral("/liborvane_whisper.so");
         },
         "can be changed by other users"},
    };
    for (const Case& c : cases) {
        // A scratch folder per case keeps one case's files from affecting another.
        QTemporaryDir scratch;
        const QString path = c.make(scratch);
        const SpeechEngineLoad load = SpeechEngineModule::loadEngine(model(), path);
        EXPECT_EQ(load.engine, nullptr) << c.name;
        EXPECT_TRUE(load.error.startsWith(QStringLiteral("The on-device speech engine could not be loaded from ")))
            << c.name << ": " << load.error.toStdString();
        EXPECT_TRUE(load.error.contains(QString::fromLatin1(c.why))) << c.name << ": " << load.error.toStdString();
        // ensureLoaded must report the same message as loadEngine for a refused path.
        EXPECT_EQ(SpeechEngineModule::ensureLoaded(path), load.error) << c.name;
    }
}

} // namespace
