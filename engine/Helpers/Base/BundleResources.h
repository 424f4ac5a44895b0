#pragma once
// Files shipped with the engine (the start sound, ...): beside the installed
// program in its bundle's Resources folder, or in the source tree's resources
// when run from a build.

#include <QString>

namespace BundleResources {
// The file's canonical path; empty when it is not there.
QString path(const QString& fileName);
} // namespace BundleResources
