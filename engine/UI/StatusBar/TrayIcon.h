#pragma once
// The engine's picture in the desktop's status area. Panels are light or dark
// and a tray tints nothing, so the mark is drawn light inside a dark outline:
// one of the two stands out on any panel. While recording the mark turns red.

#include <QIcon>
#include <QImage>

namespace TrayIcon {
QImage render(int pixels, bool recording);
// Every size a tray asks for; made once per state.
QIcon icon(bool recording);
} // namespace TrayIcon
