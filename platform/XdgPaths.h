#pragma once
// The per-user folders of the XDG base-directory rules, read from the
// environment at each call (tests point them at temporary folders).

#include <QString>

namespace XdgPaths {
QString home();
QString configHome();   // $XDG_CONFIG_HOME or ~/.config
QString dataHome();     // $XDG_DATA_HOME or ~/.local/share
QString cacheHome();    // $XDG_CACHE_HOME or ~/.cache
// The folder for short-lived files: $XDG_RUNTIME_DIR when it is a folder of
// this user's, else "<cache>/orvane-runtime", a private folder of the
// engine's own making. Whatever else stands in that place (a link, another
// user's folder, a file) is never written through: it is cleared away
// (RuntimeFile::clearPlace) and the folder made afresh. Empty when no such
// folder can be had; `note` then says why, and otherwise what was refused.
struct RuntimeDir {
    QString path;
    QString note;
};
RuntimeDir resolveRuntimeDir();
QString runtimeDir(); // resolveRuntimeDir().path

// Creates `path` (and parents) and sets it to 0700. True when it is then a
// folder of this user's; a link in its place, or another user's folder, is
// left as it is (false).
bool ensurePrivateDir(const QString& path);
} // namespace XdgPaths
