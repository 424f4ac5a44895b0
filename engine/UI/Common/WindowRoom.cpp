#include "UI/Common/WindowRoom.h"

#include <algorithm>

QRect WindowRoom::clearOfPill(const QRect& available, const QRect& pill, int titleHeight)
{
    if (pill.isNull() || !available.intersects(pill))
        return available;
    const int title = std::max(0, titleHeight);
    // Below: the frame's top starts under the pill. Above: the frame's bottom
    // edge is thin; the gap covers it.
    const int belowTop = pill.bottom() + 1 + kGap + title;
    const QRect below(available.left(), belowTop, available.width(), available.bottom() + 1 - belowTop);
    const int aboveTop = available.top() + title;
    const QRect above(available.left(), aboveTop, available.width(), pill.top() - kGap - aboveTop);
    const QRect& larger = below.height() >= above.height() ? below : above;
    return larger.height() > 0 ? larger : available;
}

QPoint WindowRoom::centred(const QRect& room, QSize size)
{
    return {room.left() + std::max(0, (room.width() - size.width()) / 2),
            room.top() + std::max(0, (room.height() - size.height()) / 2)};
}
