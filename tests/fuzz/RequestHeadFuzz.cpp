// A request's head as a hostile client writes it (its lines as the HTTP library splits them)
// and the conditions of a forum write: whatever passes the checks has one body length, one
// Host in HTTP/1.1 and a target with no control byte; the condition lists parse to quoted
// tags that go back into a header line as they are.

#include "FuzzSupport.h"
#include "service/RequestRules.h"

#include <cstdint>
#include <string>

using namespace lockwarden::service;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = lockwarden::fuzz::AsText(data, size);
    // Lines: the target, the version, then "name:value" per header.
    RequestHead head;
    std::size_t start = 0;
    for (int line = 0; start <= input.size(); ++line) {
        const std::size_t end = std::min(input.find('\n', start), input.size());
        const std::string_view text = input.substr(start, end - start);
        if (line == 0) {
            head.target = std::string(text);
        } else if (line == 1) {
            head.version = std::string(text);
        } else {
            const std::size_t colon = text.find(':');
            head.headers.emplace_back(std::string(text.substr(0, colon)),
                                      colon == std::string_view::npos ? std::string() : std::string(text.substr(colon + 1)));
        }
        start = end + 1;
    }
    if (!CheckRequestHead(head)) {
        for (const unsigned char c : head.target) FUZZ_CHECK(c > 0x20 && c != 0x7F);
        int hosts = 0;
        int lengths = 0;
        bool chunked = false;
        for (const auto& [name, value] : head.headers) {
            std::string lower;
            for (const char c : name) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
            FUZZ_CHECK(!lower.empty() && lower.find_first_of(" \t:\r") == std::string::npos);
            hosts += lower == "host";
            lengths += lower == "content-length";
            chunked = chunked || lower == "transfer-encoding";
        }
        FUZZ_CHECK(lengths <= 1 && hosts <= 1 && !(chunked && lengths > 0));
        FUZZ_CHECK(hosts == 1 || head.version == "HTTP/1.0");
        const auto length = AnnouncedBodyLength(head);
        FUZZ_CHECK(length.has_value() != chunked);
    }
    for (const auto& value : head.headers) {
        const auto tags = ParseEntityTagList(value.second);
        if (!tags) continue;
        FUZZ_CHECK(!tags->any || tags->strongTags.empty());
        for (const auto& tag : tags->strongTags) {
            FUZZ_CHECK(tag.size() >= 2 && tag.front() == '"' && tag.back() == '"');
            FUZZ_CHECK(tag.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos);
        }
    }
    return 0;
}
