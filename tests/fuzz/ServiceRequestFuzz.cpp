// The service's request parsing over any request target: whatever it accepts holds only valid
// values, and the same request spelled by the program's own client parses to the same thing.

#include "service/RequestRules.h"
#include "webservice/ServiceClient.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

using namespace lockwarden;
using namespace lockwarden::service;

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

std::string Respelled(const ServiceRequest& request) {
    switch (request.kind) {
        case RequestKind::RegisterChatAddress: return RegisterChatAddressRequest(request.name);
        case RequestKind::FetchChatAddress: return FetchChatAddressRequest(request.name);
        case RequestKind::StoreForum: return StoreForumRequest(request.name, request.isNew, request.datacry);
        case RequestKind::DeleteForum: return DeleteForumRequest(request.name, request.isNew);
        case RequestKind::FetchForum: return FetchForumRequest(request.name, "AB12");
    }
    return {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // The first byte picks the base path, so both the root and a sub-path are explored.
    const std::string_view base = !input.empty() && (input[0] & 1) ? "/lw/" : "/";
    const std::string target(input.empty() ? input : input.substr(1));

    const auto parsed = ParseServiceRequest(target, base);
    if (const auto* refusal = std::get_if<RequestRefusal>(&parsed)) {
        Check(refusal->status == 400 || refusal->status == 404);
        return 0;
    }
    const auto& request = std::get<ServiceRequest>(parsed);
    Check(IsValidName(request.name));
    Check(request.name.size() <= kMaxNameBytes);
    if (request.kind == RequestKind::StoreForum) Check(IsValidDatacry(request.datacry));
    if (request.kind != RequestKind::StoreForum) Check(request.datacry.empty());

    const auto again = ParseServiceRequest(std::string(base) + Respelled(request), base);
    const auto* same = std::get_if<ServiceRequest>(&again);
    Check(same != nullptr);
    Check(same->kind == request.kind && same->name == request.name &&
          same->datacry == request.datacry);
    if (request.kind == RequestKind::StoreForum || request.kind == RequestKind::DeleteForum) {
        Check(same->isNew == request.isNew);
    }
    return 0;
}
