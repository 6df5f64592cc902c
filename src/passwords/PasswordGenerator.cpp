/*
 * Makes random passwords from a fixed character table, one character per byte from a freshly
 * seeded random pool, and steps the generated length through a fixed range.
 */
#include "passwords/PasswordGenerator.h"

#include <cryptopp/osrng.h>

namespace lockwarden {
namespace {

constexpr std::string_view kReadable = "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ123456789";
constexpr std::string_view kWithLAndI =
    "abcdefghijklmnpqrstuvwxyzABCDEFGHIJKLMNPQRSTUVWXYZ123456789";

std::string BuildTable() {
    std::string table;
    for (int i = 0; i < 3; ++i) table += kReadable;
    table += kWithLAndI;
    table += kReadable.substr(0, 26);
    return table;
}

}  // namespace

std::string_view GeneratorTable() {
    static const std::string table = BuildTable();
    return table;
}

std::string GeneratePassword(int length) {
    CryptoPP::AutoSeededRandomPool pool(false, 32);
    const std::string_view table = GeneratorTable();
    std::string password;
    // GenerateByte gives 0 to 255, so the table must hold at least 256 characters or this reads
    // past its end.
    for (int i = 0; i < length; ++i) password.push_back(table[pool.GenerateByte()]);
    return password;
}

int NextGeneratedLength(int length) {
    // With the first length 8 and the last 30: 8 gives 9, and 30 or more goes back to 8.
    return length >= kLastGeneratedLength ? kFirstGeneratedLength : length + 1;
}

}  // namespace lockwarden
