// Linked into a second engine program in place of the X11 strip: the factory
// finds no native surface, as on a display without one, so the pill's meter
// item paints its bars and clock in the pill's Qt Quick scene. Everything
// else is the engine as built.

#include "platform/OverlayStrip.h"

std::shared_ptr<OverlayStrip> OverlayStrip::create(QWindow&) { return nullptr; }
