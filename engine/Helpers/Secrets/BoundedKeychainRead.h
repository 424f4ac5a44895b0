#pragma once
// Reads keychain items on a background thread and waits a bounded time for
// them: the secret service may hang on a prompt, and start-up must go on.

#include "Helpers/Secrets/KeychainError.h"
#include "platform/SecretStore.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>
#include <vector>

namespace BoundedKeychainRead {
// As long as the store itself waits for an unlock prompt.
inline constexpr std::chrono::milliseconds kDefaultWait = SecretStore::kPromptWait;

// The values in the order of `keys`, or nothing when the read took longer than
// `wait` (its late results are dropped).
std::optional<std::vector<KeychainRead>> read(const QStringList& keys, std::chrono::milliseconds wait,
                                              KeychainPrompt prompt);
// The values alone.
std::optional<std::vector<std::optional<QString>>> load(const QStringList& keys,
                                                        std::chrono::milliseconds wait = kDefaultWait,
                                                        KeychainPrompt prompt = KeychainPrompt::allowed);
} // namespace BoundedKeychainRead
