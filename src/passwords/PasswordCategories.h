#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace lockwarden {

inline constexpr std::size_t kCategoryCharacters = 50;

struct LoadedCategories {
    // Each category once, in the file's order.
    std::vector<std::string> list;
    // Every acceptable line of the file, duplicates included, for the drop-down.
    std::vector<std::string> comboItems;
};

// Reads the category file: lines of 1 to 50 characters count, longer or empty ones are
// skipped; a missing or unreadable file gives no categories.
LoadedCategories LoadCategories(const std::filesystem::path& file);

class PasswordFilesLock;

// Adds `text` to the list if it is not there, or removes it if it is; then sorts the list in
// byte order and rewrites the file with one category per line (CR LF) through a safe write,
// whether the list changed or not, so duplicates and over-long lines leave the file. Returns
// whether the list changed. Throws FileError when the file cannot be written; the list is
// updated all the same.
// The list is read again from the file first, under the lock of the manager's files: a
// category another program added since `list` was loaded stays.
bool UpdateCategory(const PasswordFilesLock& lock, std::vector<std::string>& list,
                    const std::filesystem::path& file, std::string_view text, bool add);

}  // namespace lockwarden
