#pragma once
#include <QString>
#include <optional>

// The on-device service's own failures; the engine's failures pass through as text.
enum class LocalTranscriptionError { modelNotLoaded, emptyResult, timeout };

QString errorDescription(LocalTranscriptionError error);

// What a transcription comes back with: text, or the service's or the engine's failure.
struct OnDeviceTranscriptionOutcome {
    QString text;
    std::optional<LocalTranscriptionError> error;
    std::optional<QString> engineError;

    bool succeeded() const { return !error && !engineError; }
    // The user-facing description of the failure; empty on success.
    QString errorDescription() const;

    static OnDeviceTranscriptionOutcome success(const QString& text) { return {text, std::nullopt, std::nullopt}; }
    static OnDeviceTranscriptionOutcome failure(LocalTranscriptionError e) { return {{}, e, std::nullopt}; }
    static OnDeviceTranscriptionOutcome engineFailure(const QString& e) { return {{}, std::nullopt, e}; }
};
