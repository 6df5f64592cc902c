#pragma once

#include "cipher/CipherAlgorithm.h"

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace lockwarden::bench {

inline constexpr const char* kPassword = "correct horse battery staple";

// Random bytes rather than zeros, so no stage of the pipeline can profit from a regular input.
inline std::string RandomBytes(std::size_t length) {
    std::string out(length, '\0');
    std::uint64_t state = 0x9E3779B97F4A7C15ULL;
    for (char& c : out) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        c = static_cast<char>(state >> 56);
    }
    return out;
}

inline CipherAlgorithm AlgorithmArg(const benchmark::State& state) {
    return static_cast<CipherAlgorithm>(state.range(0));
}

inline void ReportBytes(benchmark::State& state, std::size_t bytesPerIteration) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(bytesPerIteration));
}

}  // namespace lockwarden::bench
