#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace lockwarden {

// The whole content of a key or signature file. Throws FileError when it cannot be read, is
// not a regular file (a FIFO would block the caller), or is larger than `limit` bytes.
std::string ReadSmallFile(const std::filesystem::path& path, std::size_t limit);

// The first `length` bytes of a file, or all of it when it is shorter; FileError when it cannot
// be read.
std::string ReadFileHead(const std::filesystem::path& path, std::size_t length);

}  // namespace lockwarden
