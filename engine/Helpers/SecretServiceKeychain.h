#pragma once
// The engine's keychain: items of the desktop's Secret Service. Failures are
// logged (never the values) and look like a failed save or a missing item.

#include "Helpers/KeychainHelper.h"

class SecretServiceKeychain : public KeychainBackend {
public:
    bool save(const QString& service, const QString& account, const QString& value) override;
    std::optional<QString> load(const QString& service, const QString& account) override;
    bool remove(const QString& service, const QString& account) override;
};
