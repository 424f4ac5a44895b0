#pragma once
// Why a keychain call failed, as its callers tell the cases apart: the window
// that saved the user's key names the cause, and a write the engine makes on
// its own waits for the keyring to be open instead of asking the user.

#include <QString>

#include <optional>

enum class KeychainError {
    none,
    noService,   // no keyring service answers on the session bus
    locked,      // the keyring is locked (and stayed so)
    dismissed,   // the user dismissed the keyring's prompt
    timedOut,    // the keyring service did not answer in time
    wouldPrompt, // a call that may not ask the user found the keyring not open
    badReply,    // the keyring answered in a form that cannot be read
    other,
};

// Whether a prompt the user agrees to could still let the call succeed later.
inline bool keychainNotOpen(KeychainError error)
{
    return error == KeychainError::locked || error == KeychainError::dismissed || error == KeychainError::wouldPrompt
        || error == KeychainError::noService || error == KeychainError::timedOut;
}

// Whether a call may bring up a prompt: only one the user asked for may.
enum class KeychainPrompt { allowed, never };

struct KeychainRead {
    std::optional<QString> value; // none: no such item, or an error
    KeychainError error = KeychainError::none;
};
