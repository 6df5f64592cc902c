#pragma once

#include "passwords/PasswordDatabase.h"

#include <string>
#include <string_view>
#include <vector>

namespace lockwarden {

// All columns, for a search that no header click has narrowed.
inline constexpr int kAllColumns = -1;

// Lower-cases UTF-8 text for comparisons that ignore case: the Latin, Greek and Cyrillic
// capitals, the alphabets a Windows code page could hold. Other bytes stay as they are.
std::string FoldCase(std::string_view utf8);

// Whether one of the searched fields (all six, or only `column`) is non-empty and contains
// `foldedText` (already passed through FoldCase), ignoring case.
bool EntryMatches(const PasswordEntry& entry, std::string_view foldedText, int column);

// The rows that match, in list order.
std::vector<std::size_t> SearchEntries(const PasswordEntries& entries, std::string_view text,
                                       int column);

// Compares the first 259 characters of two texts, ignoring case: <0, 0, >0.
int CompareIgnoringCase(std::string_view a, std::string_view b);

// The order of the rows by `column`, ignoring case, as indices into `entries`; rows that
// compare equal keep their order.
std::vector<std::size_t> SortOrder(const PasswordEntries& entries, int column, bool ascending);

// Puts the rows in SortOrder.
void SortEntries(PasswordEntries& entries, int column, bool ascending);

}  // namespace lockwarden
