// The clear database as a decryption hands it over: any bytes at all, since a wrong master
// password that passes the padding check yields random text. Whatever is accepted must come
// back unchanged through a save and a second parse, and what is refused must leave nothing.

#include "passwords/PasswordDatabase.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace lockwarden;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    PasswordEntries entries;
    const bool parsed = ParsePasswordDatabase(text, entries);
    if (parsed != IsWellFormedPasswordDatabase(text)) std::abort();
    if (!parsed) {
        if (!entries.empty()) std::abort();
        return 0;
    }
    for (const auto& entry : entries) {
        for (int f = 0; f < kEntryFieldCount; ++f) {
            const std::string& field = entry.fields[static_cast<std::size_t>(f)];
            if (field == "voidfld") std::abort();
            for (std::size_t i = 0; i < field.size(); ++i) {
                const auto c = static_cast<unsigned char>(field[i]);
                // Only the notes hold line breaks, and only as CR LF.
                const bool lineBreak = f == kEntryNotes && field.compare(i, 2, "\r\n") == 0;
                if (lineBreak) {
                    ++i;
                } else if (c < 0x20) {
                    std::abort();
                }
            }
        }
    }

    std::string written;
    FormatPasswordDatabase(entries, written);
    if (!IsWellFormedPasswordDatabase(written)) std::abort();
    PasswordEntries again;
    if (!ParsePasswordDatabase(written, again) || again != entries) std::abort();
    return 0;
}
