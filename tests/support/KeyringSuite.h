#pragma once
// A test program whose keychain calls go to a session bus of its own: GDBus
// keeps its session connection for the whole process, so the bus is made once
// for the suite and named in DBUS_SESSION_BUS_ADDRESS. Each test has the
// desktop's Secret Service as the engine's keychain, and can make the
// engine's settings store as start-up makes it.

#include "Helpers/Secrets/KeychainHelper.h"
#include "Helpers/Secrets/SecretServiceKeychain.h"
#include "Helpers/Settings/AppSettings.h"
#include "support/PrivateBus.h"
#include "support/WaitScale.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

template <PrivateBus::Keyring kKeyring>
class KeyringSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_bus = new PrivateBus(PrivateBus::Accessibility::None, kKeyring);
        qputenv("DBUS_SESSION_BUS_ADDRESS", s_bus->address().toUtf8());
    }
    static void TearDownTestSuite()
    {
        delete s_bus;
        s_bus = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(s_bus->isRunning());
        KeychainHelper::setBackend(std::make_shared<SecretServiceKeychain>());
    }
    void TearDown() override { KeychainHelper::setBackend(nullptr); }

    // The engine's settings store at start, with the key read as start-up reads it.
    std::unique_ptr<AppSettings> start()
    {
        defaults = std::make_unique<Defaults>(dir.path() + QStringLiteral("/engine.json"));
        auto settings = std::make_unique<AppSettings>(*defaults, QStringList{QStringLiteral("OrvaneEngine")});
        EXPECT_EQ(settings->loadApiKey().wait_for(std::chrono::milliseconds(scaledWaitMs(15000))),
                  std::future_status::ready);
        return settings;
    }

    static inline PrivateBus* s_bus = nullptr;
    QTemporaryDir dir;
    std::unique_ptr<Defaults> defaults;
};
