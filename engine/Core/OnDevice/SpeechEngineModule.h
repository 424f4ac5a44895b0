#pragma once
// The on-device speech engine (whisper.cpp and its thread runtime) is a module
// of its own, mapped on first use: most sessions never transcribe on the device,
// and the engine starts faster and smaller without it. The module is looked for
// only in the program's own bundle, by absolute path, and is kept for the rest
// of the process once loaded.

#include "Core/OnDevice/SpeechEngine.h"

#include <QString>

class SpeechEngineModule {
public:
    // Raised whenever `Entry` changes shape: a module left over from another
    // build is refused instead of called.
    static constexpr int kInterfaceVersion = 2;
    static constexpr const char* kFileName = "liborvane_whisper.so";
    static constexpr const char* kEntrySymbol = "orvane_speech_engine_module";

    using LogSink = void (*)(const QString& line);
    // What the module's entry function hands back.
    struct Entry {
        int version;
        SpeechEngineLoad (*load)(const QString& modelPath);
    };
    using EntryFunction = const Entry* (*)(LogSink log);

    // <folder of this program>/../Frameworks/liborvane_whisper.so: beside
    // MacOS/ in the installed bundle, and build/Frameworks for every program
    // of a build tree.
    static QString defaultPath();

    // Loads the module at `modulePath` unless already loaded; empty on success,
    // else what stands in the way, naming the file. Thread-safe.
    static QString ensureLoaded(const QString& modulePath = defaultPath());
    // Loads a model file with the module's engine, loading the module first.
    static SpeechEngineLoad loadEngine(const QString& modelPath, const QString& modulePath = defaultPath());
};
