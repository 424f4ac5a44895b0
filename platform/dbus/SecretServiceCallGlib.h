#pragma once
// One operation on the Secret Service through libsecret, on a main context
// of its own, so that a service that never answers, or a prompt nobody
// answers, is given up on after its bound instead of GDBus's 25 s or never.
// libsecret's GLib headers clash with Qt's keywords: included only by files
// built with QT_NO_KEYWORDS (*Glib*.cpp).
#include "platform/SecretStore.h"

#include <QString>

#include <functional>

#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

namespace SecretServiceCall {

using SecretStore::Failure;
using SecretStore::Waits;

// What went wrong, typed and in words; {none, ""} when nothing did.
struct Trouble {
    Failure failure = Failure::none;
    QString text;
    bool any() const { return failure != Failure::none; }
};

// Starts the operation on the open service.
using Begin = std::function<void(SecretService* service, GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data)>;
// Finishes it, setting its GError on failure.
using End = std::function<void(SecretService* service, GAsyncResult* result, GError** failure)>;

// Opens a service of its own, runs `begin` on it and `end` when it answers,
// within `waits`: what went wrong, if anything.
Trouble perform(Waits waits, const Begin& begin, const End& end);

} // namespace SecretServiceCall
