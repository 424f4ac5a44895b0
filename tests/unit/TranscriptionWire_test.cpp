// The fixed rules of the proxy's wire: the formatting request's body, the
// unwrapping of its reply, and the stall limit of an upload.

#include "Core/Upload/TranscriptionWire.h"
#include "support/QtTestPrinters.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

// With default TranscriptionTiming, a first attempt gets 5 s up to 50,000 bytes, 2 s from 50,001
// to 1,000,000 and 8 s above, each bound belonging to the lower band; every second attempt gets 8
// s whatever the size.
TEST(StallLimits, DependOnBodySizeAndAttempt)
{
    const TranscriptionTiming t;
    const std::pair<std::int64_t, double> firstAttempt[] = {
        {0, 5.0}, {50'000, 5.0}, {50'001, 2.0}, {1'000'000, 2.0}, {1'000'001, 8.0}, {20'000'000, 8.0},
    };
    for (const auto& [bytes, limit] : firstAttempt) {
        EXPECT_EQ(TranscriptionWire::stallTimeoutFor(bytes, 1, t), limit) << bytes;
        EXPECT_EQ(TranscriptionWire::stallTimeoutFor(bytes, 2, t), 8.0) << bytes;
    }
}

TEST(TranscriptionFormattingBody, ContextMembersFollowTheFieldRules)
{
    // Arguments are app name, placeholder, description and role, in InputFieldContext's order.
    auto ctx = [](QString app, std::optional<QString> placeholder, std::optional<QString> description,
                  std::optional<QString> role) { return InputFieldContext{app, placeholder, description, role}; };
    struct Case {
        std::optional<InputFieldContext> context;
        QJsonObject expected;
    };
    const QJsonObject t{{QStringLiteral("transcript"), QStringLiteral("so um hello")}};
    auto with = [&](QJsonObject c) {
        QJsonObject o = t;
        o.insert(QStringLiteral("context"), c);
        return o;
    };
    // No context means no context member. With one, appName is always written, even empty, and a
    // placeholder only when non-empty; fieldType is the role when non-empty, otherwise the
    // description.
    const Case cases[] = {
        {std::nullopt, t},
        {ctx(QString(), std::nullopt, std::nullopt, std::nullopt), with({{QStringLiteral("appName"), QString()}})},
        {ctx(QStringLiteral("Mail"), QStringLiteral(""), std::nullopt, std::nullopt), with({{QStringLiteral("appName"), QStringLiteral("Mail")}})},
        {ctx(QStringLiteral("Mail"), QStringLiteral("Subject"), QStringLiteral("desc"), std::nullopt),
         with({{QStringLiteral("appName"), QStringLiteral("Mail")}, {QStringLiteral("placeholder"), QStringLiteral("Subject")},
               {QStringLiteral("fieldType"), QStringLiteral("desc")}})},
        {ctx(QStringLiteral("Mail"), std::nullopt, QStringLiteral("desc"), QStringLiteral("text field")),
         with({{QStringLiteral("appName"), QStringLiteral("Mail")}, {QStringLiteral("fieldType"), QStringLiteral("text field")}})},
        {ctx(QStringLiteral("Mail"), std::nullopt, QStringLiteral("desc"), QStringLiteral("")),
         with({{QStringLiteral("appName"), QStringLiteral("Mail")}, {QStringLiteral("fieldType"), QStringLiteral("desc")}})},
    };
    for (const Case& c : cases) {
        const QByteArray body = TranscriptionWire::proxyFormattingBody(QStringLiteral("so um hello"), c.context);
        EXPECT_FALSE(body.contains('\n')); // compact
        // Compared as parsed objects, so member order in the body does not matter.
        EXPECT_EQ(QJsonDocument::fromJson(body).object(), c.expected) << body.constData();
    }
}

TEST(TranscriptionFormattingBody, CleanedTextUnwrapping)
{
    // The reply's text is unwrapped only from an object with a string "text", even with whitespace
    // around it; a number, an array, plain text or an object without "text" comes back unchanged.
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral(R"({"text":"Inner."})"), QStringLiteral("Inner.")},
        {QStringLiteral(" \n {\"text\":\"Inner.\"} "), QStringLiteral("Inner.")},
        {QStringLiteral(R"({"text":5})"), QStringLiteral(R"({"text":5})")},
        {QStringLiteral(R"(["text"])"), QStringLiteral(R"(["text"])")},
        {QStringLiteral("Plain text."), QStringLiteral("Plain text.")},
        {QStringLiteral(R"({"other":"x"})"), QStringLiteral(R"({"other":"x"})")},
    };
    for (const auto& [content, expected] : cases)
        EXPECT_EQ(TranscriptionWire::extractCleanedText(content), expected) << content.toStdString();
}

} // namespace
