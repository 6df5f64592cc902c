#include "BenchSupport.h"

#include "platform/Progress.h"
#include "pubkey/RsaKeys.h"

#include <algorithm>
#include <chrono>

namespace lockwarden::bench {
namespace {

using Clock = std::chrono::steady_clock;

// How late a Cancel can be seen while an RSA key is generated: the longest time between two
// looks at the cancel request. The generation is stopped after 60 s (an 8192-bit key can take
// minutes); what matters is the gaps until then.
void BM_RsaKeygenCancelLatency(benchmark::State& state) {
    const auto bits = static_cast<unsigned int>(state.range(0));
    double longest = 0;
    double looks = 0;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        Clock::time_point last = start;
        longest = 0;
        looks = 0;
        RsaKeyPairText keys;
        try {
            GenerateRsaKeyPair(bits, kPassword, keys, [&] {
                const Clock::time_point now = Clock::now();
                longest = std::max(longest, std::chrono::duration<double, std::milli>(now - last).count());
                last = now;
                ++looks;
                if (now - start > std::chrono::seconds(60)) throw OperationCancelled();
            });
        } catch (const OperationCancelled&) {
        }
        const double tail = std::chrono::duration<double, std::milli>(Clock::now() - last).count();
        longest = std::max(longest, tail);
    }
    state.counters["longest_gap_ms"] = longest;
    state.counters["looks"] = looks;
}
BENCHMARK(BM_RsaKeygenCancelLatency)->Arg(2048)->Arg(4096)->Arg(8192)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace lockwarden::bench
