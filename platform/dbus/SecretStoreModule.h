#pragma once
// The keyring client (libsecret, with GIO, GObject and libgcrypt under it:
// about 3 MB once mapped and two dozen libraries to relocate) is a module of
// its own, liborvane_keyring.so, mapped by the first call that has a Secret
// Service to ask (SecretStoreOnDemand.cpp). This is what it exports.

#include "platform/SecretStore.h"

namespace SecretStoreModule {

// Raised whenever `Entry` changes shape.
inline constexpr int kInterfaceVersion = 1;
inline constexpr const char* kFileName = "liborvane_keyring.so";
inline constexpr const char* kEntrySymbol = "orvane_keyring_module";

struct Entry {
    int version;
    SecretStore::Outcome (*store)(const QString& service, const QString& account, const QByteArray& value,
                                  SecretStore::Waits waits);
    SecretStore::Lookup (*lookup)(const QString& service, const QString& account, SecretStore::Waits waits);
    SecretStore::Outcome (*clear)(const QString& service, const QString& account, SecretStore::Waits waits);
};

} // namespace SecretStoreModule
