#pragma once
// Files shipped in the engine's bundle ("Contents/Resources" beside the
// executable's folder once installed; "Resources" beside the executable in
// the build tree).

#include <QString>

namespace BundleResources {
// The file's absolute path, or an empty text when the bundle does not hold it.
QString path(const QString& fileName);
} // namespace BundleResources
