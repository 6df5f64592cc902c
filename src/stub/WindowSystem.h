#pragma once

// The window system, reached only when a window is wanted. The program carries no dependency
// on the X libraries, so its terminal mode starts where nothing but the C library is
// installed.

struct _XDisplay;

namespace lockwarden {

// Loads Xlib, Xft, fontconfig and the X extensions FLTK draws with, and connects to the
// display named by DISPLAY. Null when any library is missing, when there is no DISPLAY, or when
// the display cannot be reached (a stale DISPLAY after a logout): the caller then uses the
// terminal instead of ending with an error nobody reads.
_XDisplay* OpenWindowSystem();

}  // namespace lockwarden
