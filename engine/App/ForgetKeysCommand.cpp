#include "App/ForgetKeysCommand.h"

#include "Helpers/Secrets/KeychainHelper.h"
#include "Helpers/Secrets/SecretServiceKeychain.h"

#include <cstdio>
#include <cstring>
#include <thread>

namespace ForgetKeysCommand {

bool requested(int argc, char* argv[])
{
    for (int i = 1; i < argc; ++i) {
        if (argv[i] && std::strcmp(argv[i], kArgument) == 0)
            return true;
    }
    return false;
}

QString outcomeText(SecretStore::Failure failure)
{
    using SecretStore::Failure;
    switch (failure) {
    case Failure::none: return QStringLiteral("Orvane's keys are no longer in the keyring.");
    case Failure::locked:
    case Failure::dismissed:
    case Failure::wouldPrompt:
        return QStringLiteral("The keyring stayed locked, so Orvane's keys are still in it. Run this command again and "
                              "unlock the keyring when it asks (with your login password).");
    case Failure::noService:
        return QStringLiteral("No keyring service is running, so Orvane's keys could not be removed. Log in to your "
                              "desktop (which starts the keyring) and run this command again.");
    case Failure::timedOut:
        return QStringLiteral("The keyring did not answer, so Orvane's keys are still in it. Run this command again.");
    case Failure::badReply:
    case Failure::other: break;
    }
    return QStringLiteral("The keyring refused to remove Orvane's keys. Remove the items of "
                          "\"com.kestrelworks.orvane\" in your desktop's passwords and keys tool.");
}

int run()
{
    SecretStore::Waits waits;
    // The user asked: as long as a person needs to type the keyring's password.
    waits.prompt = SecretServiceKeychain::kUserPromptWait;
    SecretStore::Outcome outcome;
    // Nothing else runs here; the call blocks this program only.
    std::thread([&] { outcome = SecretStore::clear(QString::fromLatin1(KeychainHelper::kService), QString(), waits); }).join();
    const SecretStore::Failure failure = outcome.ok ? SecretStore::Failure::none
                                                    : (outcome.failure == SecretStore::Failure::none ? SecretStore::Failure::other
                                                                                                     : outcome.failure);
    std::FILE* out = outcome.ok ? stdout : stderr;
    std::fprintf(out, "%s\n", outcomeText(failure).toLocal8Bit().constData());
    if (!outcome.ok && !outcome.error.isEmpty())
        std::fprintf(out, "(%s)\n", outcome.error.toLocal8Bit().constData());
    return outcome.ok ? 0 : 1;
}

} // namespace ForgetKeysCommand
