/*
 * Reads and rewrites the plain-text list of password categories, one per line. LoadCategories
 * filters lines by character count and builds both a list without duplicates and the raw drop-down
 * items; UpdateCategory reloads that list, adds or removes one entry, sorts it and writes the
 * whole file back through an AtomicFile. Taking the lock as a parameter means a caller must hold
 * the manager's file lock to update.
 */
#include "passwords/PasswordCategories.h"

#include "platform/AtomicFile.h"
#include "platform/FileError.h"
#include "platform/Utf8.h"

#include <algorithm>
#include <fstream>

namespace lockwarden {

LoadedCategories LoadCategories(const std::filesystem::path& file) {
    LoadedCategories loaded;
    std::ifstream in(file, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        // Drops the CR of a CR LF line end, so the lines this code writes read back without it.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::size_t characters = CountCharacters(line);
        // Counted in characters, not bytes, so a line of multibyte letters is measured by what the
        // user typed.
        if (characters == 0 || characters > kCategoryCharacters) continue;
        loaded.comboItems.push_back(line);
        if (std::find(loaded.list.begin(), loaded.list.end(), line) == loaded.list.end()) {
            loaded.list.push_back(line);
        }
    }
    return loaded;
}

bool UpdateCategory(const PasswordFilesLock&, std::vector<std::string>& list,
                    const std::filesystem::path& file, std::string_view text, bool add) {
    list = LoadCategories(file).list;
    const auto found = std::find(list.begin(), list.end(), text);
    bool changed = false;
    if (add && found == list.end()) {
        list.emplace_back(text);
        changed = true;
    } else if (!add && found != list.end()) {
        list.erase(found);
        changed = true;
    }
    std::sort(list.begin(), list.end());

    std::string content;
    for (const auto& category : list) content += category + "\r\n";
    try {
        AtomicFile out(file);
        // It tells which kinds of accounts the user has: private like the database beside it.
        out.SetPermissions(0600);
        out.Write(content.data(), content.size());
        out.Commit();
    } catch (const FileError& e) {
        // Rethrown with the file's name but the original system error.
        throw FileError("cannot write the category list " + file.string(), e.SystemError());
    }
    return changed;
}

}  // namespace lockwarden
