#include "Helpers/Secrets/BoundedKeychainRead.h"

#include "Helpers/Secrets/KeychainHelper.h"

#include <future>
#include <memory>
#include <thread>

namespace BoundedKeychainRead {

std::optional<std::vector<KeychainRead>> read(const QStringList& keys, std::chrono::milliseconds wait,
                                              KeychainPrompt prompt)
{
    using Values = std::vector<KeychainRead>;
    auto promise = std::make_shared<std::promise<Values>>();
    std::future<Values> future = promise->get_future();
    // A thread of its own: a hung read must not hold a pool worker others wait for.
    // The store is taken here: a read that outlives the wait (even the process's
    // static objects, at exit) keeps its own reference.
    // Values that wait in memory for the keyring are read from there, here.
    std::shared_ptr<KeychainBackend> store = KeychainHelper::backend();
    Values held;
    for (const QString& key : keys)
        held.push_back({KeychainHelper::waitingValue(key), KeychainError::none});
    std::thread([promise, keys, store, prompt, held = std::move(held)] {
        Values values = held;
        for (qsizetype i = 0; i < keys.size(); ++i) {
            if (!values[i].value)
                values[i] = store->load(QString::fromLatin1(KeychainHelper::kService), keys[i], prompt);
        }
        promise->set_value(std::move(values));
    }).detach();
    if (future.wait_for(wait) != std::future_status::ready)
        return std::nullopt;
    return future.get();
}

std::optional<std::vector<std::optional<QString>>> load(const QStringList& keys, std::chrono::milliseconds wait,
                                                        KeychainPrompt prompt)
{
    const auto reads = read(keys, wait, prompt);
    if (!reads)
        return std::nullopt;
    std::vector<std::optional<QString>> values;
    for (const KeychainRead& each : *reads)
        values.push_back(each.value);
    return values;
}

} // namespace BoundedKeychainRead
