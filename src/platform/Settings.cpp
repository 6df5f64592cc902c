/*
 * Reads lockwarden.ini into a sorted key-to-value map and writes single keys back into it. Load
 * and Store read lines by the same rules: blank lines and lines starting with '#' or ';' are
 * skipped, the text before the first '=' is the key, both sides are trimmed, and at most 10000
 * lines are read. Store rebuilds the whole text in memory and hands it to AtomicFile, keeping
 * every line it does not change.
 */
#include "platform/Settings.h"

#include <charconv>
#include <fstream>

#include "platform/AppFolder.h"
#include "platform/AtomicFile.h"


namespace lockwarden {
namespace {

// Also drops a trailing CR, so a file saved with CRLF line endings still gives "Key=Value".
std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    return text;
}

}  // namespace

Settings Settings::Load(const std::filesystem::path& settingsFolder) {
    Settings settings;
    std::ifstream in(settingsFolder / kSettingsFile);
    std::string line;
    // A settings file is a few lines; a huge one is not ours, and reading it all would let it
    // hold up start-up.
    for (int count = 0; count < 10000 && std::getline(in, line); ++count) {
        const std::string_view view = Trim(line);
        if (view.empty() || view.front() == '#' || view.front() == ';') continue;
        const auto equals = view.find('=');
        if (equals == std::string_view::npos) continue;
        const std::string_view key = Trim(view.substr(0, equals));
        if (key.empty()) continue;
        // Only the first '=' splits, so a value may hold '='. A key given twice keeps its last
        // value: "Port=1" then "Port=2" gives "2".
        settings.values_.insert_or_assign(std::string(key), std::string(Trim(view.substr(equals + 1))));
    }
    return settings;
}

void Settings::Store(const std::filesystem::path& settingsFolder, std::string_view key,
                     std::string_view value) {
    std::string text;
    bool stored = false;
    {
        std::ifstream in(settingsFolder / kSettingsFile);
        std::string line;
        for (int count = 0; count < 10000 && std::getline(in, line); ++count) {
            const std::string_view view = Trim(line);
            const auto equals = view.find('=');
            // Keys are compared trimmed, so " ChatPort = 1" matches "ChatPort".
            const bool same = !view.empty() && view.front() != '#' && view.front() != ';' &&
                              equals != std::string_view::npos &&
                              Trim(view.substr(0, equals)) == key;
            if (same) {
                // A key given twice counts by its last line; one line is enough.
                if (stored) continue;
                // Only this line is rewritten; lines that are kept go out as they were read, each
                // ending in '\n'.
                line = std::string(key) + "=" + std::string(value);
                stored = true;
            }
            text += line;
            text += '\n';
        }
    }
    // A key not found becomes a new last line.
    if (!stored) text += std::string(key) + "=" + std::string(value) + "\n";
    std::error_code ignored;
    std::filesystem::create_directories(settingsFolder, ignored);
    AtomicFile file(settingsFolder / kSettingsFile);
    file.Write(text.data(), text.size());
    file.Commit();
}

Settings Settings::Current() { return Load(AppFolder() / "Settings"); }

std::string Settings::Text(std::string_view key, std::string_view fallback) const {
    // The std::less<> comparator lets find take the string_view without building a std::string.
    const auto found = values_.find(key);
    return found == values_.end() ? std::string(fallback) : found->second;
}

std::uint64_t Settings::Number(std::string_view key, std::uint64_t fallback, std::uint64_t minimum,
                               std::uint64_t maximum) const {
    const auto found = values_.find(key);
    if (found == values_.end()) return fallback;
    const std::string& text = found->second;
    std::uint64_t value = 0;
    // "64MiB" stops short of the end and gives the fallback; a number too large for 64 bits sets
    // an error and gives it too.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || text.empty()) return fallback;
    // Out of range gives the fallback and is not clamped: with bounds 8 to 1024, "4" gives the
    // fallback.
    if (value < minimum || value > maximum) return fallback;
    return value;
}

}  // namespace lockwarden
