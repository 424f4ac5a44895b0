#pragma once
// The per-user folders of the XDG base-directory rules, read from the
// environment at each call (tests point them at temporary folders).

#include <QString>

namespace XdgPaths {
QString home();
QString configHome();   // $XDG_CONFIG_HOME or ~/.config
QString dataHome();     // $XDG_DATA_HOME or ~/.local/share
QString cacheHome();    // $XDG_CACHE_HOME or ~/.cache
QString runtimeDir();   // $XDG_RUNTIME_DIR, else a private folder under the cache

// Creates `path` (and parents) and sets it to 0700. True when it is then a
// folder of this user's; a link in its place, or another user's folder, is
// left as it is (false).
bool ensurePrivateDir(const QString& path);
} // namespace XdgPaths
