// The "RNG" range is typed by the user: whatever the text, a range is either refused or lies
// within the allowed bounds, and the numbers drawn from it stay inside it.

#include "FuzzSupport.h"
#include "digest/RandomNumbers.h"

using namespace lockwarden;
using namespace lockwarden::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = AsText(data, size);
    const auto range = ParseRandomRange(text);
    if (!range) return 0;
    FUZZ_CHECK(text.size() > 2);
    FUZZ_CHECK(text.find(',') != 0 && text.find(',') != std::string_view::npos);
    FUZZ_CHECK(range->minimum >= 0);
    FUZZ_CHECK(range->minimum < range->maximum);
    FUZZ_CHECK(range->maximum <= kRandomMaximum);
    const std::int32_t n = RandomInRange(range->minimum, range->maximum);
    FUZZ_CHECK(n >= range->minimum && n <= range->maximum);
    return 0;
}
