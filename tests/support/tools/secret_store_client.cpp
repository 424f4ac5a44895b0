// One keychain call on the session bus of its environment, for tests that put
// it on a bus of their own (a locked keyring, no keyring at all).
//   secret_store_client store <service> <account> <value> [<prompt wait ms> [<answer wait ms>]]
//   secret_store_client lookup|clear <service> <account> [<prompt wait ms> [<answer wait ms>]]
// With --no-prompt anywhere: a call the user did not ask for (no prompt, no unlock).
// Prints one line: "ok", "value <text>", "none" or "error <text>", then
// "took <ms>" for the call, then whether libsecret is mapped into it now
// ("libsecret mapped" or "libsecret not mapped").

#include "platform/SecretStore.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments();
    const bool noPrompt = args.removeAll(QStringLiteral("--no-prompt")) > 0;
    if (args.size() < 4)
        return 2;
    const QString verb = args.at(1);
    const bool storing = verb == QLatin1String("store");
    if (storing && args.size() < 5)
        return 2;
    const int waitAt = storing ? 5 : 4;
    SecretStore::Waits wait;
    wait.prompts = !noPrompt;
    if (args.size() > waitAt)
        wait.prompt = std::chrono::milliseconds(args.at(waitAt).toInt());
    if (args.size() > waitAt + 1)
        wait.answer = std::chrono::milliseconds(args.at(waitAt + 1).toInt());

    QElapsedTimer clock;
    clock.start();
    QString line;
    if (storing) {
        const SecretStore::Outcome outcome = SecretStore::store(args.at(2), args.at(3), args.at(4).toUtf8(), wait);
        line = outcome.ok ? QStringLiteral("ok") : QStringLiteral("error ") + outcome.error;
    } else if (verb == QLatin1String("lookup")) {
        const SecretStore::Lookup found = SecretStore::lookup(args.at(2), args.at(3), wait);
        if (!found.error.isEmpty())
            line = QStringLiteral("error ") + found.error;
        else
            line = found.value ? QStringLiteral("value ") + QString::fromUtf8(*found.value) : QStringLiteral("none");
    } else if (verb == QLatin1String("clear")) {
        const SecretStore::Outcome outcome = SecretStore::clear(args.at(2), args.at(3), wait);
        line = outcome.ok ? QStringLiteral("ok") : QStringLiteral("error ") + outcome.error;
    } else {
        return 2;
    }
    const qint64 took = clock.elapsed();
    QFile maps(QStringLiteral("/proc/self/maps"));
    const bool mapped = maps.open(QIODevice::ReadOnly) && maps.readAll().contains("/libsecret-1.so");
    std::printf("%s\ntook %lld\nlibsecret %s\n", qUtf8Printable(line), static_cast<long long>(took),
                mapped ? "mapped" : "not mapped");
    return 0;
}
