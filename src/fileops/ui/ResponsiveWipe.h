#pragma once

#include <filesystem>

namespace lockwarden {

// The wipe of the "Wipe" button and of "Wipe file after process", on the window's thread: a
// large file takes a while, so the window keeps answering between blocks and shows the wait
// cursor. The caller holds the window's busy state, so nothing the window offers meanwhile can
// touch the file. False when the file is not gone.
bool WipeResponsively(const std::filesystem::path& file);

}  // namespace lockwarden
