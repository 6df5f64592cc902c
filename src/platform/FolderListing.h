#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

namespace lockwarden {

// What a folder holds for a batch or a search of key files: the files directly inside it whose
// names match `pattern` ("*.*" for every file, "*.lwd" for names ending in .lwd in any case),
// sorted by name.
// Hidden entries (a leading dot), folders and everything below sub-folders are left out.
// Only regular files (or links to one) are taken: a FIFO would block the batch forever, and
// devices and sockets hold nothing to encrypt; those are only counted.
struct FolderListing {
    std::vector<std::filesystem::path> files;
    std::vector<std::uintmax_t> sizes;  // of each file, as listed

    std::size_t notRegular = 0;
    std::vector<std::filesystem::path> notRegularFiles;  // those, by name, sorted
    int error = 0;  // errno when the folder could not be read (missing, no permission ...)
};
FolderListing ListFolder(const std::filesystem::path& folder, std::string_view pattern);

// The files of ListFolder; none when the folder cannot be read.
std::vector<std::filesystem::path> ListFolderFiles(const std::filesystem::path& folder,
                                                   std::string_view pattern);

}  // namespace lockwarden
