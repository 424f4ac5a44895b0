#pragma once
#include <QString>
#include <optional>

// The on-device service's own failures; the engine's failures pass through as text.
enum class OnDeviceError { modelNotLoaded, emptyResult, timeout };

QString errorDescription(OnDeviceError error);

// What a transcription comes back with: text, or the service's or the engine's failure.
struct OnDeviceOutcome {
    QString text;
    std::optional<OnDeviceError> error;
    std::optional<QString> engineError;

    bool succeeded() const { return !error && !engineError; }
    // The user-facing description of the failure; empty on success.
    QString errorDescription() const;

    static OnDeviceOutcome success(const QString& text) { return {text, std::nullopt, std::nullopt}; }
    static OnDeviceOutcome failure(OnDeviceError e) { return {{}, e, std::nullopt}; }
    static OnDeviceOutcome engineFailure(const QString& e) { return {{}, std::nullopt, e}; }
};
