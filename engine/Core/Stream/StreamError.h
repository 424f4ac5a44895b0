/*
 * Defines the client's own failure as a case plus a text detail, plus StreamFailure, the variant
 * handed to callers. The constructor is private, so values come only from the named factories.
 * commitTimeout and sessionNotStarted carry an empty detail. Equality compares both case and
 * detail, so two serverErrors with different messages differ.
 */
#pragma once
// The streaming client's own failures, and what its callers are handed: one
// of those or the platform's network error passed on unchanged.

#include "platform/NetworkError.h"

#include <QString>

#include <variant>

class StreamError {
public:
    enum class Case { invalidState, connectionFailed, serverError, commitTimeout, sessionNotStarted };

    static StreamError invalidState(const QString& detail) { return {Case::invalidState, detail}; }
    static StreamError connectionFailed(const QString& detail) { return {Case::connectionFailed, detail}; }
    static StreamError serverError(const QString& message) { return {Case::serverError, message}; }
    static StreamError commitTimeout() { return {Case::commitTimeout, {}}; }
    static StreamError sessionNotStarted() { return {Case::sessionNotStarted, {}}; }

    Case kind() const { return m_case; }
    const QString& detail() const { return m_detail; }
    QString errorDescription() const;
    bool operator==(const StreamError&) const = default;

private:
    StreamError(Case c, QString detail) : m_case(c), m_detail(std::move(detail)) {}
    Case m_case;
    QString m_detail;
};

using StreamFailure = std::variant<StreamError, NetworkError>;

QString describeStreamFailure(const StreamFailure& failure);
