#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>

namespace lockwarden {

// The shared 15-bit linear congruential generator (state * 214013 + 2531011, output bits
// 16..30). One state per thread.
void LcgSeed(std::uint32_t seed);
int LcgNext();

// Called between writes of a wipe with the bytes written so far and the total; the window
// uses it to keep its event loop turning during a long wipe.
using WipeProgress = std::function<void(std::uint64_t written, std::uint64_t total)>;

// Overwrites the file with floor(size / 1024) + 1 blocks of 1024 bytes, each block one value
// (LcgNext() % 255), flushes that to the disk and then deletes the file. True when the file
// is gone at the end.
bool WipeFile(const std::filesystem::path& path, const WipeProgress& progress = {});

}  // namespace lockwarden
