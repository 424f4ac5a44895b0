// `OrvaneEngine --forget-keys`, the uninstall's keys step, against a real
// keyring service whose login keyring is kept on disk in a folder of the
// test's own, in each state of that keyring: Orvane's items are removed, or
// one line says plainly why not and what to do. (The README's steps as
// written, with the keyring's real prompt, are run by
// tests/readme/uninstall_leaves_nothing.sh.)

#include "platform/SecretStore.h"
#include "support/EngineProcess.h"
#include "support/KeyringSuite.h"
#include "support/QtTestPrinters.h"
#include "support/WaitScale.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

const QString kService = QStringLiteral("com.kestrelworks.orvane");
const QStringList kAccounts{QStringLiteral("user_api_key"), QStringLiteral("orvane_device_token"),
                            QStringLiteral("orvane_device_token_device_id")};

struct Ran {
    int exitCode = -1;
    QString output;
};

class ForgetKeysCommand : public KeyringSuite<PrivateBus::Keyring::OwnLogin> {
protected:
    void SetUp() override
    {
        KeyringSuite::SetUp();
        ASSERT_TRUE(home.isValid());
        ASSERT_TRUE(QDir().mkpath(runtime()));
        QFile::setPermissions(runtime(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    QString runtime() const { return home.path() + QStringLiteral("/run"); }

    Ran forgetKeys() const
    {
        QProcessEnvironment env = s_bus->environment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/.config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.path() + QStringLiteral("/.local/share"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home.path() + QStringLiteral("/.cache"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime());
        QProcess engine;
        engine.setProcessEnvironment(env);
        engine.setWorkingDirectory(home.path());
        engine.setProcessChannelMode(QProcess::MergedChannels);
        engine.start(EngineProcess::enginePath(), {QStringLiteral("--forget-keys")});
        if (!engine.waitForFinished(scaledWaitMs(60000)))
            engine.kill();
        return {engine.exitStatus() == QProcess::NormalExit ? engine.exitCode() : -1, QString::fromUtf8(engine.readAll())};
    }

    // Orvane's items as the keyring service lists them, locked or not.
    static int itemsLeft()
    {
        int found = 0;
        SecretStore::Waits quiet;
        quiet.prompts = false;
        for (const QString& account : kAccounts) {
            const SecretStore::Lookup lookup = SecretStore::lookup(kService, account, quiet);
            found += lookup.value.has_value() || lookup.failure == SecretStore::Failure::locked;
        }
        return found;
    }
    static void storeKeys()
    {
        ASSERT_TRUE(s_bus->restartKeyring(PrivateBus::Restart::unlocked));
        for (const QString& account : kAccounts)
            ASSERT_TRUE(SecretStore::store(kService, account, "value-of-" + account.toUtf8()).ok) << account.toStdString();
        ASSERT_EQ(itemsLeft(), kAccounts.size());
    }

    QTemporaryDir home;
};

TEST_F(ForgetKeysCommand, RemovesTheKeysOrSaysWhatToDoInEachStateOfTheKeyring)
{
    using Restart = PrivateBus::Restart;
    struct Case {
        const char* state;
        Restart keyring;
        int exitCode;
        QString says;
        int left;
    };
    const Case cases[] = {
        {"unlocked", Restart::unlocked, 0, QStringLiteral("Orvane's keys are no longer in the keyring."), 0},
        // Nobody answers the unlock prompt on this bus: it ends dismissed.
        {"locked, its prompt dismissed", Restart::locked, 1,
         QStringLiteral("The keyring stayed locked, so Orvane's keys are still in it. Run this command again and unlock "
                        "the keyring when it asks (with your login password)."),
         int(kAccounts.size())},
        {"no keyring service", Restart::stopped, 1,
         QStringLiteral("No keyring service is running, so Orvane's keys could not be removed. Log in to your desktop "
                        "(which starts the keyring) and run this command again."),
         -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        storeKeys();
        ASSERT_TRUE(s_bus->restartKeyring(c.keyring));
        const Ran ran = forgetKeys();
        EXPECT_EQ(ran.exitCode, c.exitCode) << ran.output.toStdString();
        EXPECT_EQ(ran.output.split(QLatin1Char('\n')).value(0), c.says) << ran.output.toStdString();
        if (c.left >= 0)
            EXPECT_EQ(itemsLeft(), c.left);
    }
    // The keys stayed where the keyring could not be opened: the same command
    // once it is (the user unlocked it) removes every one.
    ASSERT_TRUE(s_bus->restartKeyring(Restart::unlocked));
    ASSERT_EQ(itemsLeft(), kAccounts.size());
    EXPECT_EQ(forgetKeys().exitCode, 0);
    EXPECT_EQ(itemsLeft(), 0);
    ASSERT_TRUE(s_bus->restartKeyring(Restart::locked));
    EXPECT_EQ(itemsLeft(), 0) << "gone from the keyring on disk too";
}

} // namespace
