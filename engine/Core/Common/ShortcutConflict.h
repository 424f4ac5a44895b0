#pragma once
// A clash of a dictation shortcut with the desktop or another application.

#include <QString>
#include <cstdint>
#include <optional>

// Ordered weakest to strongest: comparisons use the declaration order.
enum class ConflictSeverity { possible, likely, blocked };

struct SuggestedShortcut {
    std::uint16_t keyCode = 0;
    std::uint64_t modifiers = 0;
    QString displayName;

    bool operator==(const SuggestedShortcut&) const = default;
};

struct ShortcutConflict {
    // The source of a grab held by another X client: X does not say whose it is.
    static inline const QString kHeldElsewhere = QStringLiteral("another application");

    QString shortcutDescription;
    QString source;
    ConflictSeverity severity = ConflictSeverity::possible;
    std::optional<SuggestedShortcut> suggestion;

    bool operator==(const ShortcutConflict&) const = default;

    // The source where it begins a sentence ("Another application uses …").
    QString sourceAsSubject() const { return source.isEmpty() ? source : source.at(0).toUpper() + source.mid(1); }

    QString message() const
    {
        switch (severity) {
        case ConflictSeverity::possible:
            return QStringLiteral("Another app may be using this shortcut");
        case ConflictSeverity::likely:
            return sourceAsSubject() + QStringLiteral(" may use ") + shortcutDescription;
        case ConflictSeverity::blocked:
            return sourceAsSubject() + QStringLiteral(" uses ") + shortcutDescription
                   + QStringLiteral(" \u2014 this shortcut won't work");
        }
        return QString();
    }
};
