#pragma once
// `OrvaneEngine --forget-keys`, for uninstalling: removes every keyring item
// of Orvane (the user's API key, the device token and the identifiers kept
// with them). The user asked for it, so a locked keyring may ask for its
// password. One line says what happened and, where nothing could be removed,
// what to do; the exit status is 0 only once none of Orvane's items is left.

#include "platform/SecretStore.h"

#include <QString>

namespace ForgetKeysCommand {

inline constexpr char kArgument[] = "--forget-keys";

bool requested(int argc, char* argv[]);
int run();
// The line for a removal that ended with `failure` (none: it worked).
QString outcomeText(SecretStore::Failure failure);

} // namespace ForgetKeysCommand
