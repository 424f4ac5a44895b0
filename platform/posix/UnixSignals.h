#pragma once
// Turns termination signals into an orderly QCoreApplication::quit() through
// a self-pipe (a signal handler may only write a byte).

#include <initializer_list>

namespace UnixSignals {
// Call once, after the application object exists.
void quitOn(std::initializer_list<int> signalNumbers);
}
