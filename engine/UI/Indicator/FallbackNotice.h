#pragma once
// The one short line that tells why a dictation was transcribed on the
// device after the cloud failed, from the failure's reason token
// ("network", "timeout", "rate_limit", "unauthorized", anything else).
// `ownKey`: the cloud is reached with the user's API key, not through the
// proxy (whose refusal concerns this device, not a key).

#include <QString>

QString fallbackNotice(const QString& reasonToken, bool ownKey);
