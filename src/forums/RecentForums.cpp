#include "forums/RecentForums.h"

#include "cipher/Password.h"
#include "platform/AtomicFile.h"

#include <algorithm>
#include <fstream>

namespace lockwarden {

std::vector<std::string> ReadRecentForums(const std::filesystem::path& file) {
    std::vector<std::string> names;
    std::ifstream in(file, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::size_t characters = CountCharacters(line);
        if (characters < 1 || characters > 32) continue;
        if (std::find(names.begin(), names.end(), line) == names.end()) names.push_back(line);
    }
    return names;
}

bool WriteRecentForums(const std::filesystem::path& file, const std::vector<std::string>& names) {
    std::vector<std::string> sorted = names;
    std::sort(sorted.begin(), sorted.end());
    std::string text;
    for (const auto& name : sorted) text += name + "\r\n";
    try {
        AtomicFile out(file);
        out.Write(text.data(), text.size());
        out.Commit();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void UpdateRecentForums(std::vector<std::string>& names, const std::string& name, bool remove) {
    const auto it = std::find(names.begin(), names.end(), name);
    if (remove) {
        if (it != names.end()) names.erase(it);
    } else if (it == names.end()) {
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
}

}  // namespace lockwarden
