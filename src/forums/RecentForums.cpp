/*
 * Keeps the list of recently used forum names in a text file of one name per line. Parsing walks
 * the text line by line, drops lines outside 1 to 32 characters and any repeats, and keeps file
 * order. Writing sorts the names and goes through AtomicFile, so a failed write leaves the
 * previous file in place. UpdateRecentForums edits the list in memory; the caller writes it back
 * afterwards.
 */
#include "forums/RecentForums.h"

#include "platform/AtomicFile.h"
#include "platform/Utf8.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace lockwarden {

std::vector<std::string> ParseRecentForums(std::string_view text) {
    std::vector<std::string> names;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // The last line needs no newline: for "a\nb", "a" is read first, then "b" empties the view
        // and ends the loop.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        // Drops the '\r' of the "\r\n" lines that WriteRecentForums writes, so stored names do not
        // carry it.
        if (line.ends_with('\r')) line.remove_suffix(1);
        const std::size_t characters = CountCharacters(line);
        // The bound is on what CountCharacters counts, not on bytes; empty lines from blank rows
        // or a trailing "\r\n" are skipped here.
        if (characters < 1 || characters > 32) continue;
        // The first occurrence wins, so a name repeated later in the file neither moves nor
        // appears twice.
        if (std::find(names.begin(), names.end(), line) == names.end()) names.emplace_back(line);
    }
    return names;
}

std::vector<std::string> ReadRecentForums(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    // A missing file leaves the stream failed, the iterator range is empty, and the list comes
    // back empty.
    return ParseRecentForums(std::string(std::istreambuf_iterator<char>(in), {}));
}

bool WriteRecentForums(const std::filesystem::path& file, const std::vector<std::string>& names) {
    std::vector<std::string> sorted = names;
    // std::string's operator< orders by bytes, so "Zeta" sorts before "alpha".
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
    // Sorted on every call, even when nothing was added or removed.
    std::sort(names.begin(), names.end());
}

}  // namespace lockwarden
