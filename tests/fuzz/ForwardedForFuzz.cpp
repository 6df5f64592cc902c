// The caller address behind trusted proxies, over any X-Forwarded-For text: the caller is the
// peer or an address the header names; what a trusted proxy appends about itself changes
// nothing, what it appends about another client makes that client the caller, and nothing a
// client writes in front of the list can change who the caller is.

#include "FuzzSupport.h"
#include "service/RequestRules.h"

#include <cstdint>
#include <string>
#include <vector>

using namespace lockwarden::service;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = lockwarden::fuzz::AsText(data, size);
    static const std::vector<Cidr> trusted = {*Cidr::Parse("10.0.0.0/8"), *Cidr::Parse("127.0.0.1")};
    // The first byte picks the peer: a trusted proxy, or a client straight.
    static const char* const peers[] = {"10.1.2.3", "127.0.0.1", "203.0.113.5", "::ffff:10.0.0.9"};
    const std::string peer = input.empty() ? peers[0] : peers[static_cast<std::uint8_t>(input[0]) % 4];
    const std::string header(input.empty() ? input : input.substr(1));

    const auto caller = ForwardedCaller(peer, header, trusted);
    const auto peerAddress = ParseIPv4(peer);
    if (!IsInAny(*peerAddress, trusted)) {
        FUZZ_CHECK(caller == peerAddress);  // a client's own header is never believed
        return 0;
    }
    if (header.empty()) {
        FUZZ_CHECK(caller == peerAddress);
        return 0;
    }
    // The caller, when there is one, is written in the header.
    if (caller) FUZZ_CHECK(header.find(FormatIPv4(*caller)) != std::string::npos);

    // A trusted proxy appending itself, as a further line or in the same one, changes nothing.
    FUZZ_CHECK(ForwardedCaller(peer, header + ", 10.200.0.1", trusted) == caller);
    // A trusted proxy that saw another client names that client.
    FUZZ_CHECK(ForwardedCaller(peer, header + ", 198.51.100.7", trusted) == ParseIPv4("198.51.100.7"));
    // Whatever a client puts in front cannot change an untrusted caller.
    if (caller && !IsInAny(*caller, trusted)) {
        FUZZ_CHECK(ForwardedCaller(peer, "6.6.6.6, " + header, trusted) == caller);
    }
    return 0;
}
