/*
 * Carries the KeychainBackend calls over to SecretStore. Each call turns the prompt choice into
 * SecretStore waits and hands values over as UTF-8 bytes. A failure is logged with the account
 * name and the store's message, and its SecretStore::Failure becomes a KeychainError. A read
 * decodes the bytes back into text, and anything that is not valid UTF-8 counts as no item.
 */
#include "Helpers/Secrets/SecretServiceKeychain.h"

#include "Helpers/Base/DebugLog.h"
#include "platform/SecretStore.h"

#include "platform/Dispatch.h"

#include <QStringDecoder>

namespace {
SecretStore::Waits waits(KeychainPrompt prompt)
{
    SecretStore::Waits w;
    w.prompts = prompt == KeychainPrompt::allowed;
    // Only a call off the main thread gets the long wait for a person to answer a prompt. On the
    // main thread the Waits default stays.
    if (w.prompts && !Dispatch::isMainThread())
        w.prompt = SecretServiceKeychain::kUserPromptWait;
    return w;
}
} // namespace

KeychainError SecretServiceKeychain::errorOf(SecretStore::Failure failure)
{
    switch (failure) {
    // The store said it failed but gave no reason, so the error becomes other.
    case SecretStore::Failure::none: return KeychainError::other; // failed without saying why
    case SecretStore::Failure::noService: return KeychainError::noService;
    case SecretStore::Failure::locked: return KeychainError::locked;
    case SecretStore::Failure::dismissed: return KeychainError::dismissed;
    case SecretStore::Failure::badReply: return KeychainError::badReply;
    case SecretStore::Failure::timedOut: return KeychainError::timedOut;
    case SecretStore::Failure::wouldPrompt: return KeychainError::wouldPrompt;
    case SecretStore::Failure::other: return KeychainError::other;
    }
    // Reached only by a value outside the listed enumerators.
    return KeychainError::other;
}

KeychainError SecretServiceKeychain::save(const QString& service, const QString& account, const QString& value,
                                          KeychainPrompt prompt)
{
    const SecretStore::Outcome outcome = SecretStore::store(service, account, value.toUtf8(), waits(prompt));
    if (outcome.ok)
        return KeychainError::none;
    debugLog(QStringLiteral("Keyring: could not store %1: %2").arg(account, outcome.error));
    return errorOf(outcome.failure);
}

KeychainRead SecretServiceKeychain::load(const QString& service, const QString& account, KeychainPrompt prompt)
{
    const SecretStore::Lookup found = SecretStore::lookup(service, account, waits(prompt));
    // A non-empty error text wins over any value the lookup carries.
    if (!found.error.isEmpty()) {
        debugLog(QStringLiteral("Keyring: could not read %1: %2").arg(account, found.error));
        return {std::nullopt, errorOf(found.failure)};
    }
    // No such item: the value is none and the error is none, which callers read as absent rather
    // than failed.
    if (!found.value)
        return {};
    // A one-shot stateless decode. Invalid bytes give an empty KeychainRead with no error, so a
    // garbled item looks exactly like a missing one.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(*found.value);
    if (decoder.hasError()) {
        debugLog(QStringLiteral("Keyring: item %1 is not UTF-8 text; ignored").arg(account));
        return {};
    }
    return {text, KeychainError::none};
}

KeychainError SecretServiceKeychain::remove(const QString& service, const QString& account, KeychainPrompt prompt)
{
    const SecretStore::Outcome outcome = SecretStore::clear(service, account, waits(prompt));
    if (outcome.ok)
        return KeychainError::none;
    debugLog(QStringLiteral("Keyring: could not delete %1: %2").arg(account, outcome.error));
    return errorOf(outcome.failure);
}
