#pragma once

// The libraries only a few commands need (FreeImage for pictures, libcurl for the web service,
// each with dozens of libraries of its own) are not linked into the programs. Each is linked
// into a small helper library of ours that holds nothing but a table of the functions we call,
// and that helper is loaded when a command first needs it. Every other command starts without
// mapping, relocating and initialising any of them.
//
// Helpers live in the programs' private plug-in folder, found from the program's own location:
// lib/lockwarden/helpers beside the installed bin folder, the same layout in a build tree.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace lockwarden {

// The start of every helper's table, so that a helper of another build is refused instead of
// being called through a table of another layout.
struct HelperTableHeader {
    std::uint32_t size;  // sizeof the helper's table
    const char* build;   // LOCKWARDEN_VERSION of the helper
};

// A helper that could not be loaded (missing, or a library it needs missing) or that belongs
// to another build. The text names what is missing and why, in plain words.
class HelperMissing : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Loads the helper `file` (a file name, looked up as the loader looks up libraries) and returns
// the table its function `entry` returns, once checked to be of `tableSize` bytes and of this
// build. `purpose` says what the helper is for ("pictures"), for the error. The helper stays
// loaded for the life of the process. Throws HelperMissing.
const HelperTableHeader& LoadHelperTable(const char* file, const char* entry,
                                         std::uint32_t tableSize, const char* purpose);

// The same, typed: Table begins with a HelperTableHeader named `header`.
template <typename Table>
const Table& LoadHelper(const char* file, const char* entry, const char* purpose) {
    static_assert(offsetof(Table, header) == 0, "a helper table begins with its header");
    return reinterpret_cast<const Table&>(
        LoadHelperTable(file, entry, static_cast<std::uint32_t>(sizeof(Table)), purpose));
}

}  // namespace lockwarden

// In a helper library: the one function it exports, `entry`, handing out `table` (a table that
// begins with its HelperTableHeader `header`). Helpers are built with hidden visibility, so
// nothing else of them can be bound to by name.
#define LOCKWARDEN_HELPER_ENTRY(entry, table)                                   \
    extern "C" __attribute__((visibility("default"))) const ::lockwarden::HelperTableHeader* \
    entry() {                                                                   \
        return &(table).header;                                                 \
    }
