#pragma once

#include <string>
#include <string_view>

namespace lockwarden {

inline constexpr int kFirstGeneratedLength = 8;
inline constexpr int kLastGeneratedLength = 30;

// The 256 characters a random byte picks from: letters and digits, mostly without those that
// are easy to misread (l, o, I, O, 0).
std::string_view GeneratorTable();

// `length` characters, one random byte each from a freshly seeded AutoSeededRandomPool.
std::string GeneratePassword(int length);

// The length after `length`: one more, and back to the first after the last.
int NextGeneratedLength(int length);

}  // namespace lockwarden
