// The on-device engine's module: WhisperSpeechEngine and whisper.cpp, reached
// by the program through this one exported function (SpeechEngineModule).

#include "Core/OnDevice/SpeechEngineModule.h"
#include "SpeechModule/WhisperSpeechEngine.h"

extern "C" __attribute__((visibility("default"))) const SpeechEngineModule::Entry*
orvane_speech_engine_module(SpeechEngineModule::LogSink log)
{
    static const SpeechEngineModule::Entry entry{SpeechEngineModule::kInterfaceVersion, &WhisperSpeechEngine::load};
    WhisperSpeechEngine::setLogSink(log);
    return &entry;
}
