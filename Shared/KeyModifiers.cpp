#include "Shared/KeyModifiers.h"

namespace KeyModifiers {

QString modifierDescription(quint64 flags)
{
    QString text;
    if (flags & kControl)
        text += QStringLiteral("⌃");
    if (flags & kOption)
        text += QStringLiteral("⌥");
    if (flags & kShift)
        text += QStringLiteral("⇧");
    if (flags & kCommand)
        text += QStringLiteral("⌘");
    return text;
}

} // namespace KeyModifiers
