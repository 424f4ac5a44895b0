/*
 * Forwards each level to the pill while shown, raising the atomic peak by compare-exchange.
 */
#include "Core/Recording/CaptureLevels.h"

#include "Core/Common/RecordingFeedback.h"

void CaptureLevels::take(float level, MenuBarPill& pill)
{
    if (!shown)
        return;
    float seen = peak;
    while (level > seen && !peak.compare_exchange_weak(seen, level)) {
    }
    pill.updateAudioLevel(level);
}
