/*
 * A closed set of error kinds, each carrying an optional detail string, built only through the
 * named factories. RealtimeStreamFailure joins it with the platform's network error in a variant
 * for completions.
 */
#pragma once
// The streaming client's own failures, and what its callers are handed: one
// of those or the platform's network error passed on unchanged.

#include "platform/NetworkError.h"

#include <QString>

#include <variant>

class RealtimeStreamError {
public:
    enum class Case { invalidState, connectionFailed, serverError, commitTimeout, sessionNotStarted };

    static RealtimeStreamError invalidState(const QString& detail) { return {Case::invalidState, detail}; }
    static RealtimeStreamError connectionFailed(const QString& detail) { return {Case::connectionFailed, detail}; }
    static RealtimeStreamError serverError(const QString& message) { return {Case::serverError, message}; }
    // These two carry an empty detail, so equality between two of them compares only the kind.
    static RealtimeStreamError commitTimeout() { return {Case::commitTimeout, {}}; }
    static RealtimeStreamError sessionNotStarted() { return {Case::sessionNotStarted, {}}; }

    Case kind() const { return m_case; }
    const QString& detail() const { return m_detail; }
    QString errorDescription() const;
    // Compares both the kind and the detail, so two serverError values with different messages
    // differ.
    bool operator==(const RealtimeStreamError&) const = default;

private:
    // Private: the static factories are the only way to build a value.
    RealtimeStreamError(Case c, QString detail) : m_case(c), m_detail(std::move(detail)) {}
    Case m_case;
    QString m_detail;
};

using RealtimeStreamFailure = std::variant<RealtimeStreamError, NetworkError>;

// Text for either alternative of the variant.
QString describeStreamFailure(const RealtimeStreamFailure& failure);
