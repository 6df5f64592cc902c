/*
 * Lists the files directly inside a folder whose names match a pattern, sorted by path and with
 * their sizes, and names separately the matching entries that are not regular files. ListFolder
 * reads the folder with error codes, not exceptions, so a failed read ends the loop and leaves its
 * errno in the listing beside what was found so far. ListFolderFiles drops everything in that
 * case.
 */
#include "platform/FolderListing.h"

#include "platform/LowerCase.h"

#include <algorithm>
#include <sys/stat.h>
#include <utility>
#include <string>
#include <system_error>

namespace lockwarden {
namespace {

namespace fs = std::filesystem;

// The comparison ignores case, so "*.lwd" matches "Notes.LWD" by comparing the lowered suffix. A
// pattern without a leading star must equal the whole name.
bool Matches(const std::string& name, std::string_view pattern) {
    if (pattern == "*.*" || pattern == "*") return true;
    if (pattern.size() > 1 && pattern[0] == '*') {
        const std::string suffix = LowerCaseCopy(pattern.substr(1));
        const std::string lower = LowerCaseCopy(name);
        return lower.size() >= suffix.size() &&
               lower.compare(lower.size() - suffix.size(), suffix.size(), suffix) == 0;
    }
    return LowerCaseCopy(name) == LowerCaseCopy(pattern);
}

}  // namespace

FolderListing ListFolder(const fs::path& folder, std::string_view pattern) {
    FolderListing listing;
    std::vector<std::pair<fs::path, std::uintmax_t>> found;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name[0] == '.') continue;
        // Followed through links, as the file will be opened. An entry that cannot be looked at
        // (a dangling link, no permission) is no regular file.
        struct stat st {};
        // Uses stat rather than lstat, so a link to a regular file counts as one. When stat fails,
        // known stays false and a matching entry is counted as not regular.
        const bool known = ::stat(it->path().c_str(), &st) == 0;
        if (known && S_ISDIR(st.st_mode)) continue;
        if (!Matches(name, pattern)) continue;
        if (known && S_ISREG(st.st_mode)) {
            found.emplace_back(it->path(), static_cast<std::uintmax_t>(st.st_size));
        } else {
            ++listing.notRegular;
            listing.notRegularFiles.push_back(it->path());
        }
    }
    if (ec) listing.error = ec.value();
    // Sorting the pairs orders them by path, which keeps each size beside its file.
    std::sort(found.begin(), found.end());
    std::sort(listing.notRegularFiles.begin(), listing.notRegularFiles.end());
    for (auto& [path, size] : found) {
        listing.files.push_back(std::move(path));
        listing.sizes.push_back(size);
    }
    return listing;
}

std::vector<fs::path> ListFolderFiles(const fs::path& folder, std::string_view pattern) {
    FolderListing listing = ListFolder(folder, pattern);
    if (listing.error != 0) return {};
    return std::move(listing.files);
}

}  // namespace lockwarden
