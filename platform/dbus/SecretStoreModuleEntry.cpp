// The keyring module's one exported function: SecretStore over libsecret
// (SecretStoreGlib.cpp), built into the module with it.

#include "platform/dbus/SecretStoreModule.h"

extern "C" __attribute__((visibility("default"))) const SecretStoreModule::Entry* orvane_keyring_module()
{
    static const SecretStoreModule::Entry entry{SecretStoreModule::kInterfaceVersion, &SecretStore::store,
                                                &SecretStore::lookup, &SecretStore::clear};
    return &entry;
}
