#include "BenchSupport.h"

#include "digest/DigestReport.h"

#include <string>

namespace lockwarden::bench {
namespace {

constexpr std::size_t kDigestBytes = std::size_t{32} << 20;

// Each digest alone on one core: the costs the report's lanes are balanced by.
void BM_Digest(benchmark::State& state) {
    const auto kind = static_cast<DigestKind>(state.range(0));
    const std::string data = RandomBytes(kDigestBytes);
    for (auto _ : state) benchmark::DoNotOptimize(DigestHex(kind, data));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
    state.SetLabel(std::string(DigestLabel(kind).substr(0, DigestLabel(kind).size() - 2)));
}
BENCHMARK(BM_Digest)->ArgName("digest")->DenseRange(0, 6)->Unit(benchmark::kMillisecond);

// All seven over the same bytes, on one lane or shared over several threads.
void BM_DigestSet(benchmark::State& state) {
    const std::string data = RandomBytes(kDigestBytes);
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    for (auto _ : state) {
        DigestSet digests(static_cast<unsigned>(state.range(0)));
        digests.Update(bytes, data.size());
        benchmark::DoNotOptimize(digests.Finish());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_DigestSet)->ArgName("lanes")->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace lockwarden::bench
