#pragma once

// The window of the self-decrypting program, drawn with FLTK linked into the program so that
// it needs nothing but the X client libraries every desktop has.

#include <filesystem>

struct _XDisplay;

namespace lockwarden {

// Shows "No content" and returns 1 when `ownExecutable` carries nothing; otherwise opens the
// password window on `display` and returns 0 once the user quits.
int RunStubWindow(_XDisplay* display, const std::filesystem::path& ownExecutable);

}  // namespace lockwarden
