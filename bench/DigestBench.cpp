#include "BenchSupport.h"

#include "digest/DigestReport.h"

#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <cryptopp/md4.h>
#include <cryptopp/md5.h>
#include <cryptopp/ripemd.h>
#include <cryptopp/sha.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <memory>
#include <stdexcept>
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

// Each digest from each library that offers it, on one core: what the report's choice of code
// per digest rests on. Digest N is the report's order (0 SHA-256 ... 5 MD4); library 0 is
// Crypto++, 1 OpenSSL's libcrypto through EVP (MD4 from its legacy provider).
std::unique_ptr<CryptoPP::HashTransformation> CryptoppDigest(std::int64_t digest) {
    switch (digest) {
        case 0: return std::make_unique<CryptoPP::SHA256>();
        case 1: return std::make_unique<CryptoPP::SHA512>();
        case 2: return std::make_unique<CryptoPP::SHA1>();
        case 3: return std::make_unique<CryptoPP::RIPEMD160>();
        case 4: return std::make_unique<CryptoPP::Weak::MD5>();
        default: return std::make_unique<CryptoPP::Weak::MD4>();
    }
}

EVP_MD* OpensslDigest(std::int64_t digest) {
    static const char* const names[] = {"SHA256", "SHA512", "SHA1", "RIPEMD160", "MD5", "MD4"};
    static OSSL_LIB_CTX* legacy = [] {
        OSSL_LIB_CTX* context = OSSL_LIB_CTX_new();
        OSSL_PROVIDER_load(context, "legacy");
        OSSL_PROVIDER_load(context, "default");
        return context;
    }();
    return EVP_MD_fetch(digest == 5 ? legacy : nullptr, names[digest], nullptr);
}

void BM_DigestCode(benchmark::State& state) {
    const std::int64_t digest = state.range(0);
    const bool openssl = state.range(1) == 1;
    const std::string data = RandomBytes(kDigestBytes);
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    // Fed in the report's 256 KiB pieces.
    constexpr std::size_t kPiece = 256 * 1024;
    unsigned char out[64];
    if (openssl) {
        EVP_MD* md = OpensslDigest(digest);
        EVP_MD_CTX* context = EVP_MD_CTX_new();
        if (md == nullptr || context == nullptr) {
            state.SkipWithError("this digest is not available from libcrypto here");
            EVP_MD_CTX_free(context);
            return;
        }
        for (auto _ : state) {
            EVP_DigestInit_ex(context, md, nullptr);
            for (std::size_t at = 0; at < data.size(); at += kPiece) {
                EVP_DigestUpdate(context, bytes + at, std::min(kPiece, data.size() - at));
            }
            unsigned int length = 0;
            EVP_DigestFinal_ex(context, out, &length);
            benchmark::DoNotOptimize(out);
        }
        EVP_MD_CTX_free(context);
        EVP_MD_free(md);
    } else {
        const auto hash = CryptoppDigest(digest);
        for (auto _ : state) {
            for (std::size_t at = 0; at < data.size(); at += kPiece) {
                hash->Update(bytes + at, std::min(kPiece, data.size() - at));
            }
            hash->Final(out);
            benchmark::DoNotOptimize(out);
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
    state.SetLabel(std::string(DigestLabel(static_cast<DigestKind>(digest)).substr(
                       0, DigestLabel(static_cast<DigestKind>(digest)).size() - 2)) +
                   (openssl ? " libcrypto" : " Crypto++"));
}
// The two libraries' runs of one digest follow each other, so a change of load on a shared
// machine touches both alike.
BENCHMARK(BM_DigestCode)
    ->ArgNames({"digest", "library"})
    ->Apply([](benchmark::internal::Benchmark* b) {
        for (int digest = 0; digest < 6; ++digest) {
            for (int library = 0; library < 2; ++library) b->Args({digest, library});
        }
    })
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lockwarden::bench
