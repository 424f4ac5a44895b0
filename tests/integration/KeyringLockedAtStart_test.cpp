// The user's key in a keyring that is locked when the engine starts, as on a
// desktop that logs in without a password. A Secret Service of the test's own
// (tools/locked_secret_service.py) says which calls it took: the engine's own
// read asks to unlock nothing and brings up no prompt, the key is not used,
// the panel says the keyring is locked, and its Unlock (the user's action)
// brings the key in.

#include "Helpers/Secrets/KeychainHelper.h"
#include "Helpers/Secrets/SecretServiceKeychain.h"
#include "Helpers/Settings/AppSettings.h"
#include "UI/StatusBar/PopoverViewModel.h"
#include "support/HostileSecretService.h"
#include "support/KeyringSuite.h"
#include "support/QtTestPrinters.h"
#include "support/WaitScale.h"
#include "support/WaitUntil.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

const QString kStoredKey = QStringLiteral("gsk-in-the-locked-keyring");

class KeyringLockedAtStart : public KeyringSuite<PrivateBus::Keyring::None> {
protected:
    static int secretReads(HostileSecretService& keyring)
    {
        return keyring.calls(QStringLiteral("GetSecrets")) + keyring.calls(QStringLiteral("ItemGetSecret"));
    }
};

TEST_F(KeyringLockedAtStart, NothingPromptsAtStartAndTheUnlockButtonBringsTheKeyIn)
{
    HostileSecretService keyring(*s_bus, QStringLiteral("unlock"), {QStringLiteral("user_api_key=") + kStoredKey},
                                 QStringLiteral("locked_secret_service.py"));
    ASSERT_TRUE(keyring.ready());
    std::unique_ptr<AppSettings> settings = start();

    EXPECT_GE(keyring.calls(QStringLiteral("SearchItems")), 1) << "the key was looked for";
    EXPECT_EQ(keyring.calls(QStringLiteral("Unlock")), 0) << "nothing asked to unlock the keyring";
    EXPECT_EQ(keyring.calls(QStringLiteral("Prompt")), 0) << "no prompt was brought up";
    EXPECT_EQ(secretReads(keyring), 0) << "a locked item's secret is not read";
    // Dictations go as without a key.
    EXPECT_EQ(settings->apiKey(), QString());
    if (!settings->usesProxy()) {
        EXPECT_FALSE(settings->isConfigured());
    }
    EXPECT_TRUE(settings->apiKeyKeyringLocked());

    PopoverViewModel panel(*settings);
    EXPECT_TRUE(panel.keyringLocked());
    EXPECT_FALSE(panel.keyringUnlocking());
    int changes = 0;
    QObject::connect(&panel, &PopoverViewModel::keyringChanged, [&] { ++changes; });

    // The user's action: the keyring asks for its password (answered here), off the main thread.
    panel.unlockKeyring();
    EXPECT_TRUE(panel.keyringUnlocking());
    ASSERT_TRUE(waitUntil([&] { return !panel.keyringUnlocking(); }, 10000));
    EXPECT_FALSE(panel.keyringLocked());
    EXPECT_GE(changes, 2);
    EXPECT_EQ(keyring.calls(QStringLiteral("Prompt")), 1);
    // The key is read and used from now on.
    EXPECT_EQ(settings->apiKey(), kStoredKey);
    EXPECT_TRUE(settings->isConfigured());
}

// The user dismisses the keyring's prompt: the unlock ends then (not after the
// minutes a person is given to type), also when the keyring announces the
// dismissal before it answers the prompt's own call.
TEST_F(KeyringLockedAtStart, AnUnlockTheUserDismissesLeavesTheBannerAndItsButton)
{
    for (const QString mode : {QStringLiteral("dismiss"), QStringLiteral("dismiss-early")}) {
        SCOPED_TRACE(mode.toStdString());
        HostileSecretService keyring(*s_bus, mode, {QStringLiteral("user_api_key=") + kStoredKey},
                                     QStringLiteral("locked_secret_service.py"));
        ASSERT_TRUE(keyring.ready());
        std::unique_ptr<AppSettings> settings = start();
        EXPECT_EQ(keyring.calls(QStringLiteral("Prompt")), 0);
        PopoverViewModel panel(*settings);
        ASSERT_TRUE(panel.keyringLocked());

        panel.unlockKeyring();
        ASSERT_TRUE(waitUntil([&] { return !panel.keyringUnlocking(); }, 10000));
        EXPECT_EQ(keyring.calls(QStringLiteral("Prompt")), 1);
        EXPECT_TRUE(panel.keyringLocked()) << "still locked: the banner stays and Unlock asks again";
        EXPECT_EQ(settings->apiKey(), QString());
    }
}

TEST_F(KeyringLockedAtStart, AnOldKeyInTheSettingsFileIsNotMovedIntoALockedKeyring)
{
    // The keyring holds another item of ours, locked; the old key waits in the file.
    HostileSecretService keyring(*s_bus, QStringLiteral("unlock"), {QStringLiteral("orvane_device_token=ovd_0")},
                                 QStringLiteral("locked_secret_service.py"));
    ASSERT_TRUE(keyring.ready());
    defaults = std::make_unique<Defaults>(dir.path() + QStringLiteral("/engine.json"));
    defaults->set(QStringLiteral("apiKey"), QStringLiteral("gsk-old-from-the-file"));
    defaults->synchronize();
    std::unique_ptr<AppSettings> settings = start();
    EXPECT_EQ(keyring.calls(QStringLiteral("Prompt")), 0);
    // Used from the file, which keeps it.
    EXPECT_EQ(settings->apiKey(), QStringLiteral("gsk-old-from-the-file"));
    EXPECT_EQ(defaults->string(QStringLiteral("apiKey")), QStringLiteral("gsk-old-from-the-file"));
}

} // namespace
