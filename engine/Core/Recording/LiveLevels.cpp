/*
 * While shown, lifts the atomic peak to any louder level without a lock and forwards the level to
 * the pill.
 */
#include "Core/Recording/LiveLevels.h"

#include "Core/Common/RecordingFeedback.h"

void LiveLevels::take(float level, MenuBarPill& pill)
{
    if (!shown)
        return;
    float seen = peak;
    while (level > seen && !peak.compare_exchange_weak(seen, level)) {
    }
    pill.updateAudioLevel(level);
}
