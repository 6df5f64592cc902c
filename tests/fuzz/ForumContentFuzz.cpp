// What a forum download hands the program: the stored text, which must decrypt or fail with a
// library error and nothing else, and the recent-forums file, whose names must obey its rules.

#include "forums/ForumContent.h"
#include "forums/RecentForums.h"
#include "platform/Utf8.h"

#include <cryptopp/cryptlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace lockwarden;

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    try {
        const std::string content = DecryptForum(input, "fuzz password");
        Check(DecryptForum(EncryptForum(content, "fuzz password"), "fuzz password") == content);
    } catch (const CryptoPP::Exception&) {
        // A wrong password or a text that is not a forum: the window says so.
    }

    const auto names = ParseRecentForums(input);
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::size_t characters = CountCharacters(names[i]);
        Check(characters >= 1 && characters <= 32);
        Check(names[i].find('\n') == std::string::npos);
        Check(std::count(names.begin(), names.end(), names[i]) == 1);
    }
    // Writing sorts; reading the written text gives the same names back.
    std::vector<std::string> sorted = names;
    std::sort(sorted.begin(), sorted.end());
    std::string text;
    for (const auto& name : sorted) text += name + "\r\n";
    auto reread = ParseRecentForums(text);
    Check(reread == sorted);
    return 0;
}
