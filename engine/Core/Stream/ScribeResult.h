#pragma once
// The final result of one streamed dictation.

#include <QString>

#include <optional>

struct ScribeResult {
    QString text;
    // Text of the last non-empty "transcript" frame before the result.
    std::optional<QString> rawTranscript;
    QString format;
    std::optional<QString> provider;
    bool fallback = false;

    bool operator==(const ScribeResult&) const = default;
};
