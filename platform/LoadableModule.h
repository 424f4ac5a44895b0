#pragma once
// A module of this program's own: a shared object built with it and shipped in
// its bundle (<folder of the program>/../Frameworks/), mapped on first use so
// that a program that never needs what it brings (a library and everything
// under it) neither maps nor relocates it. Looked for by absolute path only,
// refused when the file or its folder is open to other users, and kept for
// the rest of the process once mapped.

#include <QString>

namespace LoadableModule {

// <folder of this program>/../Frameworks/<fileName>: beside MacOS/ in the
// installed bundle, and build/Frameworks for every program of a build tree.
QString defaultPath(const char* fileName);

struct Opened {
    void* handle = nullptr;  // null when the module cannot be used
    void* symbol = nullptr;  // the entry asked for
    QString path;            // as mapped (canonical)
    QString error;           // what stands in the way, naming the file
};

// Maps the module at `path` (unless mapped already) and finds `symbol` in it.
// `what` names the module in errors ("The keyring module"). Thread-safe.
Opened open(const QString& path, const char* symbol, const QString& what);

// The module answered, but not as this build expects: unmapped again, with the error set.
void refuse(Opened& opened, const QString& what);

} // namespace LoadableModule
