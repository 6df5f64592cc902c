#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace lockwarden {

inline constexpr char kRecentForumsFile[] = "recent_forums.ini";

// The names in file order: every line of 1 to 32 characters, each name once. A missing or
// unreadable file is an empty list.
std::vector<std::string> ReadRecentForums(const std::filesystem::path& file);

// Sorted in byte order, one name per "\r\n" line, written under a temporary name and moved
// into place, so a failure leaves the old list whole. False when it could not be written
// (the list then lives only in memory).
bool WriteRecentForums(const std::filesystem::path& file, const std::vector<std::string>& names);

// Removes the name, or adds it when absent; the list stays sorted without duplicates.
void UpdateRecentForums(std::vector<std::string>& names, const std::string& name, bool remove);

}  // namespace lockwarden
