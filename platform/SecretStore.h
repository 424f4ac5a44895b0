#pragma once
// The desktop's Secret Service (GNOME Keyring, KWallet, ...) through libsecret:
// generic items keyed by service and account. Synchronous and safe from any
// thread but meant for a worker: a call waits at most `answer` for the service
// and, once the service shows the user a prompt (unlock, or a password for a new
// keyring), at most `prompt` for the user. A call made without the user asking
// for it says `prompts = false`: it never shows a prompt and fails instead, and
// never asks to unlock an item it found locked (the item stays unread).
// Errors come back typed and as text for the caller to log; nothing is ever
// kept anywhere else.

#include <QByteArray>
#include <QString>

#include <chrono>
#include <optional>

namespace SecretStore {

// A service that answers nothing in this time is given up on.
inline constexpr std::chrono::milliseconds kAnswerWait{3000};
// How long a call waits for the user to answer the service's prompt.
inline constexpr std::chrono::milliseconds kPromptWait{2000};
// Items one key may match: a service that claims more is not believed, and
// nothing past these is ever read.
inline constexpr int kMostMatches = 16;

struct Waits {
    std::chrono::milliseconds answer = kAnswerWait;
    std::chrono::milliseconds prompt = kPromptWait;
    // False: a call that needs the user's answer fails (Failure::wouldPrompt)
    // without asking, so that nothing appears on screen.
    bool prompts = true;
};

enum class Failure {
    none,
    noService,   // nothing answers for the Secret Service (or no session bus)
    locked,      // the keyring is locked: not unlocked, or its prompt unanswered
    dismissed,   // the keyring's prompt was dismissed (the user said no)
    badReply,    // the service answered in a form that cannot be read
    timedOut,    // the service took the call and did not answer in time
    wouldPrompt, // `prompts` was false and the service wanted to ask the user
    other,
};

struct Outcome {
    bool ok = false;
    QString error; // set when the service could not be asked or refused
    Failure failure = Failure::none;
};

struct Lookup {
    std::optional<QByteArray> value; // none: no such item, or an error
    QString error;
    Failure failure = Failure::none;
};

// Replaces any item with this service and account.
Outcome store(const QString& service, const QString& account, const QByteArray& value, Waits waits = {});
Lookup lookup(const QString& service, const QString& account, Waits waits = {});
// An empty `account`: every item of the service.
Outcome clear(const QString& service, const QString& account, Waits waits = {});

} // namespace SecretStore
