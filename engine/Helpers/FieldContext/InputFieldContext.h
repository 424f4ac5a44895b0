#pragma once
// What is known of the focused input field that will receive a dictation,
// sent as context with the formatting call. An optional field is never empty.

#include <QString>
#include <optional>

struct InputFieldContext {
    QString appName;
    std::optional<QString> placeholder;
    std::optional<QString> fieldDescription;
    std::optional<QString> roleDescription;
};
