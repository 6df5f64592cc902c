#include "platform/FolderListing.h"

#include "platform/LowerCase.h"

#include <algorithm>
#include <string>
#include <system_error>

namespace lockwarden {
namespace {

namespace fs = std::filesystem;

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
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name[0] == '.') continue;
        std::error_code typeError;
        const fs::file_status status = it->status(typeError);
        if (fs::is_directory(status)) continue;
        if (!Matches(name, pattern)) continue;
        if (fs::is_regular_file(status)) {
            listing.files.push_back(it->path());
        } else {
            ++listing.notRegular;
        }
    }
    if (ec) listing.error = ec.value();
    std::sort(listing.files.begin(), listing.files.end());
    return listing;
}

std::vector<fs::path> ListFolderFiles(const fs::path& folder, std::string_view pattern) {
    FolderListing listing = ListFolder(folder, pattern);
    if (listing.error != 0) return {};
    return std::move(listing.files);
}

}  // namespace lockwarden
