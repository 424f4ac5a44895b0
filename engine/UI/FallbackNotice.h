#pragma once
// The one short line that tells why a dictation was transcribed on the
// device after the cloud failed, from the failure's reason token
// ("network", "timeout", "rate_limit", "unauthorized", anything else).

#include <QString>

QString fallbackNotice(const QString& reasonToken);
