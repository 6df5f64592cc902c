#include "BenchSupport.h"

#include "cipher/KeyDerivation.h"
#include "cipher/MessageCipher.h"
#include "cipher/TripleDesContainer.h"

#include <cryptopp/secblock.h>

namespace lockwarden::bench {
namespace {

// The long key and IV of every CBC algorithm come from one 64-byte block, so this is the
// floor under every password operation of the program.
void BM_DeriveKeyAndIV(benchmark::State& state) {
    CryptoPP::SecByteBlock key;
    CryptoPP::SecByteBlock iv;
    for (auto _ : state) {
        DeriveKeyAndIV(kPassword, 48, 16, key, iv);
        benchmark::DoNotOptimize(key.data());
    }
}
BENCHMARK(BM_DeriveKeyAndIV)->Unit(benchmark::kMillisecond);

// Both message directions take a password and derive the key on every call; at these sizes the
// derivation outweighs the cipher, which is the point of measuring them.
void MessageArgs(benchmark::internal::Benchmark* b) {
    b->ArgNames({"algorithm", "bytes"});
    for (int algorithm = 0; algorithm < kCipherAlgorithmCount; ++algorithm) {
        for (int bytes : {1024, 8191}) {
            b->Args({algorithm, bytes});
        }
    }
    b->Unit(benchmark::kMillisecond);
}

// Decryption is timed on the output of one encryption made before the clock starts.
void MessageBench(benchmark::State& state, bool decrypt) {
    const CipherAlgorithm algorithm = AlgorithmArg(state);
    const std::string message = RandomBytes(static_cast<std::size_t>(state.range(1)));
    const std::string text = EncryptMessage(algorithm, message, kPassword, true);
    for (auto _ : state) {
        benchmark::DoNotOptimize(decrypt ? DecryptMessage(algorithm, text, kPassword, true)
                                         : EncryptMessage(algorithm, message, kPassword, true));
    }
    state.SetLabel(GetCipherInfo(algorithm).shortName);
    ReportBytes(state, message.size());
}

void BM_EncryptMessage(benchmark::State& state) { MessageBench(state, false); }
BENCHMARK(BM_EncryptMessage)->Apply(MessageArgs);

void BM_DecryptMessage(benchmark::State& state) { MessageBench(state, true); }
BENCHMARK(BM_DecryptMessage)->Apply(MessageArgs);

// Triple DES is by far the slowest cipher the program offers; this is its in-memory ceiling.
void BM_TripleDesEncrypt(benchmark::State& state) {
    const std::string plaintext = RandomBytes(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(TripleDesEncrypt(kPassword, plaintext));
    }
    ReportBytes(state, plaintext.size());
}
BENCHMARK(BM_TripleDesEncrypt)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lockwarden::bench
