// The user's key in a real keyring service's login keyring, kept on disk in a
// folder of the test's own. The service is ended and started again over that
// keyring without unlocking it, as after a login that does not unlock it: such
// a keyring lists its items with their own attributes but a generic schema
// name. The key must still be found, as locked: the panel then says so and
// offers Unlock instead of acting as if no key were saved. The same store is
// checked unlocked, with no keyring service at all, and after the user's
// Unlock whose prompt ends dismissed (no prompter answers on this bus).

#include "Helpers/Secrets/KeychainHelper.h"
#include "Helpers/Secrets/SecretServiceKeychain.h"
#include "Helpers/Settings/AppSettings.h"
#include "UI/StatusBar/PopoverViewModel.h"
#include "support/KeyringSuite.h"
#include "support/QtTestPrinters.h"
#include "support/WaitScale.h"
#include "support/WaitUntil.h"

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

const QString kStoredKey = QStringLiteral("gsk-kept-in-the-login-keyring");
const QString kAccount = QStringLiteral("user_api_key");

class KeyringRestartedLocked : public KeyringSuite<PrivateBus::Keyring::OwnLogin> {
};

TEST_F(KeyringRestartedLocked, TheKeyIsFoundAsLockedInEveryStateOfTheKeyring)
{
    using Restart = PrivateBus::Restart;
    ASSERT_EQ(KeychainHelper::store(kAccount, kStoredKey, KeychainPrompt::allowed), KeychainError::none);

    struct Case {
        const char* state;
        Restart restart;
        QString key;      // what the engine uses
        bool locked;      // the panel's "Keyring locked" banner, with Unlock
    };
    const Case cases[] = {
        {"unlocked", Restart::unlocked, kStoredKey, false},
        {"locked after a restart", Restart::locked, QString(), true},
        // Nothing answers: whether a key is kept cannot be known.
        {"no keyring service", Restart::stopped, QString(), false},
        {"unlocked again", Restart::unlocked, kStoredKey, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        ASSERT_TRUE(s_bus->restartKeyring(c.restart));
        std::unique_ptr<AppSettings> settings = start();
        EXPECT_EQ(settings->apiKey(), c.key);
        EXPECT_EQ(settings->apiKeyKeyringLocked(), c.locked);
        PopoverViewModel panel(*settings);
        EXPECT_EQ(panel.keyringLocked(), c.locked);
        EXPECT_FALSE(panel.keyringUnlocking());
    }
}

// The user's Unlock on the locked keyring: the keyring service asks for a
// prompt that nobody can show here, so it ends dismissed. The panel is back
// to the banner and its Unlock at once, not after the wait for a person.
TEST_F(KeyringRestartedLocked, AnUnlockWhosePromptEndsDismissedGivesBackTheBannerAtOnce)
{
    ASSERT_TRUE(s_bus->restartKeyring(PrivateBus::Restart::unlocked));
    ASSERT_EQ(KeychainHelper::store(kAccount, kStoredKey, KeychainPrompt::allowed), KeychainError::none);
    ASSERT_TRUE(s_bus->restartKeyring(PrivateBus::Restart::locked));
    std::unique_ptr<AppSettings> settings = start();
    PopoverViewModel panel(*settings);
    ASSERT_TRUE(panel.keyringLocked());

    QElapsedTimer clock;
    clock.start();
    panel.unlockKeyring();
    EXPECT_TRUE(panel.keyringUnlocking());
    ASSERT_TRUE(waitUntil([&] { return !panel.keyringUnlocking(); }, 20000))
        << "still unlocking after " << clock.elapsed() << " ms";
    EXPECT_TRUE(panel.keyringLocked()) << "the banner stays and Unlock asks again";
    EXPECT_EQ(settings->apiKey(), QString());
}

} // namespace
