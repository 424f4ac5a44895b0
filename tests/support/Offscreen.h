#pragma once
// Including this header runs the test program on Qt's offscreen platform (the
// test list sets QT_QPA_PLATFORM for it): views render and can be grabbed
// without touching the desktop's X display that other tests share.

#include <QGuiApplication>

inline bool runsOffscreen() { return QGuiApplication::platformName() == QLatin1String("offscreen"); }
