/*
 * Case-insensitive search and sorting of password entries. Fold maps each decodable UTF-8
 * character through FoldCodePoint and re-encodes it, copying any other byte unchanged. A search
 * folds the query once and each searched field on every test. A sort folds each key once, cut to
 * kComparedCharacters characters, then compares the folded bytes.
 */
#include "passwords/PasswordSearch.h"

#include <algorithm>
#include <numeric>

namespace lockwarden {
namespace {

constexpr std::size_t kComparedCharacters = 259;

// Maps a capital to its small letter by range. ASCII and Latin-1 add 0x20, skipping 0xD7. Latin
// Extended-A pairs put the small letter at the odd code, so 0x100 becomes 0x101 and 0x139 becomes
// 0x13A. Greek and Cyrillic use fixed offsets, so 0x410 becomes 0x430 and 0x400 becomes 0x450.
char32_t FoldCodePoint(char32_t c) {
    if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 0x20 : c;
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 0x20;
    if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) return c | 1;
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c & 1) ? c + 1 : c;
    if (c == 0x178) return 0xFF;
    if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 0x20;
    if (c == 0x386) return 0x3AC;
    if (c >= 0x388 && c <= 0x38A) return c + 0x25;
    if (c == 0x38C) return 0x3CC;
    if (c == 0x38E || c == 0x38F) return c + 0x3F;
    if (c >= 0x410 && c <= 0x42F) return c + 0x20;
    if (c >= 0x400 && c <= 0x40F) return c + 0x50;
    return c;
}

// Decodes one UTF-8 sequence at `at`; 0 when the bytes there are not one.
std::size_t DecodeUtf8(std::string_view s, std::size_t at, char32_t& c) {
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[at + i]); };
    const unsigned char lead = b(0);
    std::size_t length = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        c = lead & 0x0F;
    } else {
        return 0;  // only two- and three-byte sequences hold capitals we fold
    }
    // A sequence cut off by the end of the text is refused, so b never reads past s.
    if (at + length > s.size()) return 0;
    // Example: C3 89 starts with 0x03 from the lead, then (0x03 << 6) | 0x09 gives 0xC9.
    for (std::size_t i = 1; i < length; ++i) {
        if ((b(i) & 0xC0) != 0x80) return 0;
        c = (c << 6) | (b(i) & 0x3F);
    }
    return length;
}

// Writes two bytes below 0x800 and three above. That is enough, because DecodeUtf8 yields only
// two- and three-byte characters and FoldCodePoint never moves a value across 0x800.
void AppendUtf8(char32_t c, std::string& out) {
    if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    } else {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    }
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
}

// The folded text of at most `characters` characters.
std::string Fold(std::string_view utf8, std::size_t characters) {
    std::string out;
    out.reserve(utf8.size());
    std::size_t counted = 0;
    for (std::size_t i = 0; i < utf8.size();) {
        const unsigned char byte = static_cast<unsigned char>(utf8[i]);
        // Only lead bytes count. With characters = 2, the third lead byte finds counted == 2 and
        // stops, so no character is cut in two.
        if ((byte & 0xC0) != 0x80 && counted++ == characters) break;
        char32_t c = 0;
        if (byte < 0x80) {
            out.push_back(static_cast<char>(FoldCodePoint(byte)));
            ++i;
        } else if (const std::size_t length = DecodeUtf8(utf8, i, c)) {
            AppendUtf8(FoldCodePoint(c), out);
            i += length;
        } else {
            // Each byte of an invalid or four-byte sequence is copied unchanged, one at a time.
            out.push_back(utf8[i]);
            ++i;
        }
    }
    return out;
}

}  // namespace

// npos as the count means the text is never cut.
std::string FoldCase(std::string_view utf8) { return Fold(utf8, std::string_view::npos); }

bool EntryMatches(const PasswordEntry& entry, std::string_view foldedText, int column) {
    for (int f = 0; f < kEntryFieldCount; ++f) {
        if (column != kAllColumns && column != f) continue;
        const std::string& text = entry.fields[static_cast<std::size_t>(f)];
        // An empty query matches every entry that has a non-empty searched field, since finding an
        // empty string returns 0.
        if (!text.empty() && FoldCase(text).find(foldedText) != std::string::npos) return true;
    }
    return false;
}

std::vector<std::size_t> SearchEntries(const PasswordEntries& entries, std::string_view text,
                                       int column) {
    const std::string folded = FoldCase(text);
    std::vector<std::size_t> rows;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (EntryMatches(entries[i], folded, column)) rows.push_back(i);
    }
    return rows;
}

int CompareIgnoringCase(std::string_view a, std::string_view b) {
    return Fold(a, kComparedCharacters).compare(Fold(b, kComparedCharacters));
}

std::vector<std::size_t> SortOrder(const PasswordEntries& entries, int column, bool ascending) {
    std::vector<std::size_t> order(entries.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Any column outside the six fields, kAllColumns included, keeps the list order.
    if (column < 0 || column >= kEntryFieldCount) return order;
    // Each key folded once: a comparison sort would otherwise fold every text log n times.
    std::vector<std::string> keys;
    keys.reserve(entries.size());
    for (const auto& entry : entries) {
        keys.push_back(Fold(entry.fields[static_cast<std::size_t>(column)], kComparedCharacters));
    }
    // Descending swaps the operands instead of negating the result, so equal keys compare false
    // both ways and keep their list order.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
        return ascending ? keys[x] < keys[y] : keys[y] < keys[x];
    });
    return order;
}

void SortEntries(PasswordEntries& entries, int column, bool ascending) {
    PasswordEntries sorted;
    sorted.reserve(entries.size());
    for (const std::size_t i : SortOrder(entries, column, ascending)) {
        // Each index appears once in the order, so every entry is moved exactly once before the
        // whole vector is replaced.
        sorted.push_back(std::move(entries[i]));
    }
    entries = std::move(sorted);
}

}  // namespace lockwarden
