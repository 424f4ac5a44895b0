// Device registration against the fake proxy and the token's keychain rules:
// which replies are accepted, what is stored, the UUID check at start and the
// bounded keychain wait.

#include "Helpers/Account/DeviceTokenManager.h"
#include "support/FakeKeychain.h"
#include "support/FakeProxy.h"
#include "support/LogTail.h"
#include "support/QtTestPrinters.h"
#include "support/WaitScale.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace {

using Token = std::optional<QString>;

// Each test gets a started fake proxy, a fresh HTTP session and a scoped fake keychain whose items
// the tests set, read and remove through keychain->.
class DeviceTokenManagerTest : public ::testing::Test {
protected:
    // An ASSERT here stops the test before any manager is built against a proxy that is not
    // listening.
    void SetUp() override { ASSERT_TRUE(proxy.start()); }

    // Once the stored token's read has ended, unless `loaded` is false.
    std::unique_ptr<DeviceTokenManager> make(std::chrono::milliseconds wait = std::chrono::milliseconds(500),
                                             bool loaded = true)
    {
        // The options fix the proxy base, the app token sent as the bearer, the "ovd_" prefix the
        // issued token must carry, and a hardware UUID of "HW-UUID-1" that the stored-device tests
        // compare against.
        DeviceTokenManager::Options o;
        o.proxyBase = proxy.baseUrl();
        o.appToken = QStringLiteral("orvane_local_000000");
        o.tokenPrefix = QStringLiteral("ovd_");
        o.hardwareUUID = [] { return QStringLiteral("HW-UUID-1"); };
        o.session = session;
        // Bounds how long the manager waits for the stored token's read; the slow-keychain test
        // passes 100 ms against a 300 ms read to force the timeout.
        o.keychainWait = wait;
        // Scaled by waitScale() so the registration limit grows with the machine's wait scale, as
        // the other waits here do.
        o.registrationTimeout = 2.0 * waitScale();
        auto manager = std::make_unique<DeviceTokenManager>(o);
        // With loaded false the manager is returned before its keychain read ends, so a test can
        // call it while the read is still pending.
        if (loaded)
            manager->waitUntilLoaded();
        return manager;
    }
    // Blocks until the completion has run on whatever thread calls it; the promise sits in a
    // shared_ptr so the copy captured by the callback keeps it alive.
    static Token registerAndWait(DeviceTokenManager& m)
    {
        auto done = std::make_shared<std::promise<Token>>();
        m.registerIfNeeded([done](const Token& t) { done->set_value(t); });
        return done->get_future().get();
    }

    FakeProxy proxy;
    std::shared_ptr<HttpSession> session = HttpSession::create();
    ScopedFakeKeychain keychain;
};

TEST_F(DeviceTokenManagerTest, RegistersWithTheAppTokenAndKeepsTheIssuedToken)
{
    // Captures only the log lines written from here on, so earlier tests' lines cannot satisfy the
    // checks below.
    LogTail log;
    proxy.enqueue(FakeReply::json(R"({"token":"ovd_0a1b2c3d4e5f"})"));
    auto manager = make();
    // No token exists before registration because the keychain starts empty.
    EXPECT_EQ(manager->token(), std::nullopt);
    EXPECT_EQ(registerAndWait(*manager), QStringLiteral("ovd_0a1b2c3d4e5f"));

    // The first and only request sent, checked for its method, path, bearer header, JSON content
    // type and a body that carries only the device id.
    const FakeRequest r = proxy.requests().at(0);
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/register-device");
    EXPECT_EQ(r.header("Authorization"), QByteArray("Bearer orvane_local_000000"));
    EXPECT_EQ(r.header("Content-Type"), QByteArray("application/json"));
    // Registration identifies the device in the body, never through this header.
    EXPECT_FALSE(r.hasHeader("X-Device-ID"));
    EXPECT_EQ(QJsonDocument::fromJson(r.body).object(), (QJsonObject{{QStringLiteral("device_id"), QStringLiteral("HW-UUID-1")}}));

    EXPECT_EQ(manager->token(), QStringLiteral("ovd_0a1b2c3d4e5f"));
    // The token and the device id it was issued for go into separate keychain items; the startup
    // check compares the second one with the current hardware UUID.
    EXPECT_EQ(keychain->item(QStringLiteral("orvane_device_token")), QStringLiteral("ovd_0a1b2c3d4e5f"));
    EXPECT_EQ(keychain->item(QStringLiteral("orvane_device_token_device_id")), QStringLiteral("HW-UUID-1"));
    EXPECT_TRUE(log.contains(QStringLiteral("Device token registered and saved to the keyring")));
    // The success line is logged but must never contain the token's characters.
    EXPECT_FALSE(log.contains(QStringLiteral("0a1b2c3d4e5f")));

    // Held: the completion runs at once on this thread, nothing is sent.
    Token again;
    // With a token held, the completion runs inside the call, so ran is already true on the next
    // line and the request count stays at 1.
    bool ran = false;
    manager->registerIfNeeded([&](const Token& t) { again = t; ran = true; });
    EXPECT_TRUE(ran);
    EXPECT_EQ(again, QStringLiteral("ovd_0a1b2c3d4e5f"));
    EXPECT_EQ(proxy.requestCount(), 1);
}

TEST_F(DeviceTokenManagerTest, OnlyATextTokenWithThePrefixIsAccepted)
{
    // Each case pairs one proxy reply with the token the completion should yield, the log line it
    // should produce and, through the same token, what the keychain should hold afterwards.
    struct Case {
        FakeReply reply;
        Token token;
        QString logLine;
    };
    // The length limit traced through the table: "ovd_" plus 508 'a' is 512 characters and is
    // accepted, while "ovd_" plus 509 'a' is 513 and is rejected as an invalid response; a
    // 100000-character token goes past the reply limit and fails as a bad response instead.
    const Case cases[] = {
        // First, on a new connection (curl re-sends once when a reused one turns out dead).
        {FakeReply::closeBeforeReply(), std::nullopt, QStringLiteral("Device registration failed: The network connection was lost.")},
        {FakeReply::json(R"({"token":"abc_0123"})"), std::nullopt, QStringLiteral("Device registration failed: invalid response")},
        {FakeReply::json(R"({"token":1234})"), std::nullopt, QStringLiteral("Device registration failed: invalid response")},
        {FakeReply::json(R"({"other":"ovd_1"})"), std::nullopt, QStringLiteral("Device registration failed: invalid response")},
        {FakeReply::text("ovd_123"), std::nullopt, QStringLiteral("Device registration failed: invalid response")},
        // The status is not consulted: a sound token is accepted whatever it came with.
        {FakeReply::json(R"({"token":"ovd_beef"})", 500), QStringLiteral("ovd_beef"), QStringLiteral("Device token registered and saved to the keyring")},
        {FakeReply::json(R"({"token":"ovd_cafe"})", 302), QStringLiteral("ovd_cafe"), QStringLiteral("Device token registered and saved to the keyring")},
        {FakeReply::json(R"({"token":"ovd_12\r\nX-Injected: 1"})", 500), std::nullopt, QStringLiteral("Device registration failed: invalid response")},
        {FakeReply::json(R"({"token":"ovd_\u0007"})", 500), std::nullopt, QStringLiteral("Device registration failed: invalid response")},
        {FakeReply::json("{\"token\":\"ovd_" + QByteArray(509, 'a') + "\"}", 500), std::nullopt, QStringLiteral("Device registration failed: invalid response")},
        {FakeReply::text("Internal Server Error", 500), std::nullopt, QStringLiteral("Device registration failed: invalid response")},
        // One line of visible characters of sane length: it becomes a header value.
        {FakeReply::json(R"({"token":"ovd_12\r\nX-Injected: 1"})"), std::nullopt, QStringLiteral("Device registration failed: invalid response")},
        {FakeReply::json(R"({"token":"ovd_12 34"})"), std::nullopt, QStringLiteral("Device registration failed: invalid response")},
        {FakeReply::json(R"({"token":"ovd_\u00e9"})"), std::nullopt, QStringLiteral("Device registration failed: invalid response")},
        {FakeReply::json(R"({"token":"ovd_"})"), std::nullopt, QStringLiteral("Device registration failed: invalid response")},
        {FakeReply::json("{\"token\":\"ovd_" + QByteArray(509, 'a') + "\"}"), std::nullopt, QStringLiteral("Device registration failed: invalid response")},
        // A reply that never ends, or one past the registration reply limit (64 KB), is a bad response.
        {FakeReply::json({}).endless(16'384), std::nullopt, QStringLiteral("Device registration failed: There was a bad response from the server.")},
        {FakeReply::json("{\"token\":\"ovd_" + QByteArray(100'000, 'a') + "\"}"), std::nullopt,
         QStringLiteral("Device registration failed: There was a bad response from the server.")},
        {FakeReply::json("{\"token\":\"ovd_" + QByteArray(508, 'a') + "\"}"), QStringLiteral("ovd_") + QString(508, QLatin1Char('a')),
         QStringLiteral("Device token registered and saved to the keyring")},
    };
    // Raised by one per case: every reply, failing or not, must cost exactly one request, which
    // shows a failure does not block the next manager's attempt.
    int expectedRequests = 0;
    for (const Case& c : cases) {
        // Clears the token so each case's fresh manager starts without one and has to register.
        keychain->removeItem(QStringLiteral("orvane_device_token"));
        auto manager = make();
        // Labels any failure with the case's expected log line and the reply body.
        SCOPED_TRACE(c.logLine.toStdString() + " " + c.reply.body.toStdString());
        LogTail log;
        proxy.enqueue(c.reply);
        EXPECT_EQ(registerAndWait(*manager), c.token);
        EXPECT_EQ(proxy.requestCount(), ++expectedRequests); // a failure leaves the next call free to try
        EXPECT_TRUE(log.messages().contains(c.logLine)) << log.text().toStdString();
        // On failure the keychain is left without a token; on success it holds exactly the issued
        // token.
        EXPECT_EQ(keychain->item(QStringLiteral("orvane_device_token")), c.token);
    }
}

TEST_F(DeviceTokenManagerTest, ASecondCallWhileRegisteringGetsNothingAtOnce)
{
    // The 300 ms delay keeps the first registration in flight while the second call is made.
    proxy.enqueue(FakeReply::json(R"({"token":"ovd_11"})").delay(300));
    auto manager = make();
    auto first = std::make_shared<std::promise<Token>>();
    manager->registerIfNeeded([first](const Token& t) { first->set_value(t); });
    std::optional<Token> second;
    manager->registerIfNeeded([&](const Token& t) { second = t; });
    // The second completion must have run before registerIfNeeded returned, with no token, instead
    // of waiting for the first registration.
    ASSERT_TRUE(second.has_value()); // ran at once
    EXPECT_EQ(*second, std::nullopt);
    EXPECT_EQ(first->get_future().get(), QStringLiteral("ovd_11"));
    // Only the first call reached the proxy.
    EXPECT_EQ(proxy.requestCount(), 1);
}

TEST_F(DeviceTokenManagerTest, ACallWhileTheIssuedTokenIsBeingSavedDoesNotRegisterAgain)
{
    proxy.enqueue(FakeReply::json(R"({"token":"ovd_22"})"));
    // Holding each save for 300 ms leaves a window in which the reply has been accepted but the
    // token is not yet stored.
    keychain->saveDelayMs = 300;
    auto manager = make();
    auto first = std::make_shared<std::promise<Token>>();
    manager->registerIfNeeded([first](const Token& t) { first->set_value(t); });
    // Polls every 2 ms, up to a scaled 5 s, until the keychain reports a save has started.
    const auto deadline = std::chrono::steady_clock::now() + scaledWait(std::chrono::seconds(5));
    while (keychain->saves.load() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_GT(keychain->saves.load(), 0) << "the reply arrived and its token is being saved";
    std::optional<Token> second;
    // A call made during that save gets no token at once and must not start a second registration.
    manager->registerIfNeeded([&](const Token& t) { second = t; });
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(*second, std::nullopt);
    EXPECT_EQ(first->get_future().get(), QStringLiteral("ovd_22"));
    EXPECT_EQ(proxy.requestCount(), 1);
}

TEST_F(DeviceTokenManagerTest, AStoredTokenIsUsedOnlyForTheDeviceItWasIssuedFor)
{
    {
        // A token whose stored device id matches "HW-UUID-1" is loaded at start and returned
        // without any request.
        keychain->setItem(QStringLiteral("orvane_device_token"), QStringLiteral("ovd_cafe"));
        keychain->setItem(QStringLiteral("orvane_device_token_device_id"), QStringLiteral("HW-UUID-1"));
        LogTail log;
        auto manager = make();
        EXPECT_EQ(manager->token(), QStringLiteral("ovd_cafe"));
        EXPECT_TRUE(log.contains(QStringLiteral("Device token loaded from the keyring")));
        EXPECT_EQ(registerAndWait(*manager), QStringLiteral("ovd_cafe"));
        EXPECT_EQ(proxy.requestCount(), 0);
    }
    // Two mismatches are tried: a different stored device id, and no stored device id at all.
    for (const std::optional<QString>& storedDevice : {std::optional<QString>(QStringLiteral("HW-UUID-OTHER")), std::optional<QString>()}) {
        keychain->setItem(QStringLiteral("orvane_device_token"), QStringLiteral("ovd_cafe"));
        if (storedDevice)
            keychain->setItem(QStringLiteral("orvane_device_token_device_id"), *storedDevice);
        else
            keychain->removeItem(QStringLiteral("orvane_device_token_device_id"));
        LogTail log;
        auto manager = make();
        // Either mismatch discards the token at start and removes both keychain items.
        EXPECT_EQ(manager->token(), std::nullopt);
        EXPECT_EQ(keychain->item(QStringLiteral("orvane_device_token")), std::nullopt);
        EXPECT_EQ(keychain->item(QStringLiteral("orvane_device_token_device_id")), std::nullopt);
        const QString text = log.text();
        // A missing stored id is logged as "nil", next to the current id and the discard note.
        EXPECT_TRUE(text.contains(storedDevice.value_or(QStringLiteral("nil"))) && text.contains(QStringLiteral("HW-UUID-1"))
                    && text.contains(QStringLiteral("discarding token")))
            << text.toStdString();
        proxy.enqueue(FakeReply::json(R"({"token":"ovd_new"})"));
        // The discarded token is replaced by a fresh registration.
        EXPECT_EQ(registerAndWait(*manager), QStringLiteral("ovd_new"));
    }
}

// A token stored by an earlier version without these checks is not sent either.
TEST_F(DeviceTokenManagerTest, AStoredTokenThatCouldNotBeAHeaderIsDiscarded)
{
    // A stored token holding a line break could not be sent as a header value, so it is rejected
    // at load even though its device id matches.
    keychain->setItem(QStringLiteral("orvane_device_token"), QStringLiteral("ovd_12\r\nX-Injected: 1"));
    keychain->setItem(QStringLiteral("orvane_device_token_device_id"), QStringLiteral("HW-UUID-1"));
    LogTail log;
    auto manager = make();
    EXPECT_EQ(manager->token(), std::nullopt);
    EXPECT_EQ(keychain->item(QStringLiteral("orvane_device_token")), std::nullopt);
    EXPECT_EQ(keychain->item(QStringLiteral("orvane_device_token_device_id")), std::nullopt);
    EXPECT_TRUE(log.contains(QStringLiteral("WARNING: The stored device token is not usable — discarding token"))) << log.text().toStdString();
    // The warning names no part of the rejected value.
    EXPECT_FALSE(log.contains(QStringLiteral("X-Injected")));
}

// The manager is reached on the main thread (a shortcut press): building it
// never waits for the keychain. A caller asking for a token meanwhile gets
// the stored one once read, without a registration; with none stored, every
// such caller gets the one registration's token.
TEST_F(DeviceTokenManagerTest, BuildingNeverWaitsForTheKeychainAndCallersMeanwhileGetTheStoredToken)
{
    keychain->setItem(QStringLiteral("orvane_device_token"), QStringLiteral("ovd_cafe"));
    keychain->setItem(QStringLiteral("orvane_device_token_device_id"), QStringLiteral("HW-UUID-1"));
    // A 2000 ms read, against the 10000 ms wait given below, keeps the manager loading while both
    // callers ask.
    keychain->readDelayMs = 2000; // a keyring that answers slowly
    struct Case {
        bool stored;
        const char* token; // what both callers get
        int requests;
    };
    // With a token stored, both callers get it and nothing is sent; with none stored, the single
    // registration's token reaches both callers.
    for (const Case& c : {Case{true, "ovd_cafe", 0}, Case{false, "ovd_beef", 1}}) {
        SCOPED_TRACE(c.token);
        if (!c.stored)
            keychain->removeItem(QStringLiteral("orvane_device_token"));
        proxy.enqueue(FakeReply::json(R"({"token":"ovd_beef"})"));
        // Built without waiting for the load, so the token is still empty on the next line.
        auto manager = make(scaledWait(std::chrono::milliseconds(10000)), false);
        EXPECT_EQ(manager->token(), std::nullopt) << "built before the keychain answered";
        auto first = std::make_shared<std::promise<Token>>();
        auto second = std::make_shared<std::promise<Token>>();
        manager->registerIfNeeded([first](const Token& t) { first->set_value(t); });
        // Unlike a second call during registration, which gets nothing at once, a second call
        // during the load waits for the outcome.
        manager->registerIfNeeded([second](const Token& t) { second->set_value(t); });
        EXPECT_EQ(first->get_future().get(), QString::fromLatin1(c.token));
        EXPECT_EQ(second->get_future().get(), QString::fromLatin1(c.token));
        EXPECT_EQ(manager->token(), QString::fromLatin1(c.token));
        // Zero requests when the stored token served both callers, one when they shared a
        // registration.
        EXPECT_EQ(proxy.requestCount(), c.requests);
    }
}

TEST_F(DeviceTokenManagerTest, ASlowKeychainStartsWithoutTokenAndKeepsTheItems)
{
    keychain->setItem(QStringLiteral("orvane_device_token"), QStringLiteral("ovd_cafe"));
    keychain->setItem(QStringLiteral("orvane_device_token_device_id"), QStringLiteral("HW-UUID-1"));
    // The 300 ms read exceeds the 100 ms wait passed to make, so start-up gives up on the stored
    // token.
    keychain->readDelayMs = 300;
    LogTail log;
    auto manager = make(std::chrono::milliseconds(100));
    EXPECT_EQ(manager->token(), std::nullopt);
    EXPECT_TRUE(log.contains(QStringLiteral("WARNING: Keyring read timed out (locked, or the service did not answer) — skipping cached token")));
    // A timed-out read keeps both items, unlike a device mismatch, which removes them.
    EXPECT_EQ(keychain->removes, 0);
    // Later keychain reads answer at once so the registration below is not slowed.
    keychain->readDelayMs = 0;

    // The next registration replaces the stored items.
    proxy.enqueue(FakeReply::json(R"({"token":"ovd_fresh"})"));
    EXPECT_EQ(registerAndWait(*manager), QStringLiteral("ovd_fresh"));
    // The new registration overwrites the stored token the manager could not read in time.
    EXPECT_EQ(keychain->item(QStringLiteral("orvane_device_token")), QStringLiteral("ovd_fresh"));
}

} // namespace
