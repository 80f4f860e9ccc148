#pragma once

#include <string>

// Whether Qt would find a screen to show windows on. Qt ends the program
// with abort() when its platform cannot start, so this is asked before the
// application object exists. Asks Qt's own platforms (offscreen and the
// like) nothing: those are left to Qt.
bool DisplayAvailable();

class QWidget;

// Names Window in the task bar: its icon name, both as _NET_WM_ICON_NAME
// and as the older WM_ICON_NAME that Qt leaves unset on X11.
void SetIconName(QWidget& Window, const std::string& Name);

// True when the display keeps every window's image itself (a compositing
// manager on X11, or any other platform), so that a window uncovered by
// another is shown again without drawing; false on X11 without one.
bool DisplayKeepsWindowImages();
