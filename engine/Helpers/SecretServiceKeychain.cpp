#include "Helpers/SecretServiceKeychain.h"

#include "Helpers/DebugLog.h"
#include "platform/SecretStore.h"

#include "platform/Dispatch.h"

#include <QStringDecoder>

namespace {
SecretStore::Waits waits()
{
    SecretStore::Waits w;
    if (!Dispatch::isMainThread())
        w.prompt = SecretServiceKeychain::kUserPromptWait;
    return w;
}
} // namespace

bool SecretServiceKeychain::save(const QString& service, const QString& account, const QString& value)
{
    const SecretStore::Outcome outcome = SecretStore::store(service, account, value.toUtf8(), waits());
    if (!outcome.ok)
        debugLog(QStringLiteral("Keyring: could not store %1: %2").arg(account, outcome.error));
    return outcome.ok;
}

std::optional<QString> SecretServiceKeychain::load(const QString& service, const QString& account)
{
    const SecretStore::Lookup found = SecretStore::lookup(service, account, waits());
    if (!found.error.isEmpty())
        debugLog(QStringLiteral("Keyring: could not read %1: %2").arg(account, found.error));
    if (!found.value)
        return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(*found.value);
    if (decoder.hasError()) {
        debugLog(QStringLiteral("Keyring: item %1 is not UTF-8 text; ignored").arg(account));
        return std::nullopt;
    }
    return text;
}

bool SecretServiceKeychain::remove(const QString& service, const QString& account)
{
    const SecretStore::Outcome outcome = SecretStore::clear(service, account, waits());
    if (!outcome.ok)
        debugLog(QStringLiteral("Keyring: could not delete %1: %2").arg(account, outcome.error));
    return outcome.ok;
}
