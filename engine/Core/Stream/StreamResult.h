#pragma once
// The final result of one streamed dictation.

#include <QString>

#include <optional>

struct StreamResult {
    QString text;
    // Text of the last non-empty "transcript" frame before the result.
    std::optional<QString> rawTranscript;
    QString format;
    std::optional<QString> provider;
    bool fallback = false;

    bool operator==(const StreamResult&) const = default;
};
