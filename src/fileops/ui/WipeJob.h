#pragma once

#include "fileops/SecureWipe.h"

#include <filesystem>
#include <functional>

namespace lockwarden {

class BackgroundRunner;
class BusyState;

// The wipe of the "Wipe" button ("Wipe file after process" is part of the file job), on a
// worker of `runner` with the wait cursor, while the window's busy state keeps every command
// that touches files off. A wipe is never stopped half way through its file: a quit meanwhile
// waits for it. `done` gets the result on the window's thread; it converts to false when the
// file is not gone, and Describe says why.
void WipeInBackground(BackgroundRunner& runner, BusyState& busy, const std::filesystem::path& file,
                      std::function<void(const WipeResult& wiped)> done);

}  // namespace lockwarden
