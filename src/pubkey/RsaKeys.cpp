#include "pubkey/RsaKeys.h"

#include "cipher/CbcCipher.h"
#include "cipher/HexText.h"
#include "platform/AtomicFile.h"
#include "platform/FileError.h"
#include "pubkey/SmallFile.h"

#include <cryptopp/filters.h>
#include <cryptopp/hex.h>
#include <cryptopp/nbtheory.h>
#include <cryptopp/osrng.h>
#include <cryptopp/queue.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <unistd.h>

namespace lockwarden {
namespace {

namespace fs = std::filesystem;
using CryptoPP::byte;

// Far above any key file this program or a standard tool writes (an 8192-bit private key is
// about 9400 characters, encrypted), far below what could hurt to hold in memory.
constexpr std::size_t kKeyFileLimit = 1 << 20;

// Keys beyond this are not made by anyone for files, and a public operation with a hostile
// key of millions of bits would hold the verification for minutes.
constexpr unsigned int kLargestModulusBits = 16384;

// Random bytes are drawn for each new start of the prime search and for little else.
class CheckpointedRng : public CryptoPP::RandomNumberGenerator {
public:
    CheckpointedRng(CryptoPP::RandomNumberGenerator& inner,
                    const KeyGenerationCheckpoint& checkpoint)
        : inner_(inner), checkpoint_(checkpoint) {}
    void GenerateBlock(byte* output, std::size_t size) override {
        if (checkpoint_) checkpoint_();
        inner_.GenerateBlock(output, size);
    }

private:
    CryptoPP::RandomNumberGenerator& inner_;
    const KeyGenerationCheckpoint& checkpoint_;
};

// The library's prime search sieves an interval after each random start and hands every
// candidate that survives the sieve to the selector before testing it, so the selector is where
// a cancel is seen for each candidate: an 8192-bit key tests a few hundred 4096-bit candidates
// per start, each a modular exponentiation, where a look at random draws alone could wait
// minutes. What it accepts is what RSA needs: p - 1 coprime to the public exponent.
class CheckpointedPrimeSelector : public CryptoPP::PrimeSelector {
public:
    CheckpointedPrimeSelector(const CryptoPP::Integer& exponent,
                              const KeyGenerationCheckpoint& checkpoint)
        : exponent_(exponent), checkpoint_(checkpoint) {}
    bool IsAcceptable(const CryptoPP::Integer& candidate) const override {
        if (checkpoint_) checkpoint_();
        return CryptoPP::RelativelyPrime(exponent_, candidate - CryptoPP::Integer::One());
    }

private:
    const CryptoPP::Integer& exponent_;
    const KeyGenerationCheckpoint& checkpoint_;
};

// The range of each of two primes of equal size whose product has exactly `bits` bits, the one
// the library's own RSA generation uses: for an even size from 182/256 of the half size's
// power of two (above 1/sqrt(2)) to its end.
void PrimeRange(unsigned int bits, CryptoPP::Integer& min, CryptoPP::Integer& max) {
    using CryptoPP::Integer;
    if (bits % 2 == 0) {
        min = Integer(182) << (bits / 2 - 8);
        max = Integer::Power2(bits / 2) - 1;
    } else {
        min = Integer::Power2((bits - 1) / 2);
        max = Integer(181) << ((bits + 1) / 2 - 8);
    }
}

// What InvertibleRSAFunction::GenerateRandom does, with the selector above in place of its own.
CryptoPP::RSA::PrivateKey GenerateRsaKey(CryptoPP::RandomNumberGenerator& rng, unsigned int bits,
                                         const KeyGenerationCheckpoint& checkpoint) {
    using CryptoPP::Integer;
    if (bits < 32) {
        throw InvalidKeyError("an RSA modulus of " + std::to_string(bits) + " bits is too short");
    }
    const Integer e(static_cast<long>(kRsaPublicExponent));
    const CheckpointedPrimeSelector selector(e, checkpoint);
    Integer min, max;
    PrimeRange(bits, min, max);
    const CryptoPP::AlgorithmParameters primes =
        CryptoPP::MakeParameters("RandomNumberType", Integer::PRIME)("Min", min)("Max", max)(
            CryptoPP::Name::PointerToPrimeSelector(), selector.GetSelectorPointer());
    for (;;) {
        Integer p, q;
        p.GenerateRandom(rng, primes);
        q.GenerateRandom(rng, primes);
        // Equal primes, which only the smallest sizes can draw, have no CRT coefficient.
        const Integer u = q.InverseMod(p);
        if (u.IsZero()) continue;
        const Integer d = e.InverseMod(CryptoPP::LCM(p - 1, q - 1));
        CryptoPP::RSA::PrivateKey key;
        key.Initialize(p * q, e, d, p, q, d % (p - 1), d % (q - 1), u);
        return key;
    }
}

std::string_view View(const CryptoPP::SecByteBlock& block, std::size_t length) {
    return {reinterpret_cast<const char*>(block.begin()), length};
}

// DER bytes held in a queue, as upper-case hex in wiped memory.
void HexOfQueue(CryptoPP::ByteQueue& der, WipedString& text) {
    CryptoPP::SecByteBlock hex(2 * static_cast<std::size_t>(der.MaxRetrievable()));
    CryptoPP::ArraySink* sink = new CryptoPP::ArraySink(hex, hex.size());
    CryptoPP::HexEncoder encoder(sink, true);
    der.TransferTo(encoder);
    encoder.MessageEnd();
    text.get().assign(View(hex, static_cast<std::size_t>(sink->TotalPutLength())));
}

void DerOfText(std::string_view text, CryptoPP::ByteQueue& der) {
    CryptoPP::HexDecoder decoder(new CryptoPP::Redirector(der));
    decoder.Put(reinterpret_cast<const byte*>(text.data()), text.size());
    decoder.MessageEnd();
}

void CheckModulus(const CryptoPP::RSAFunction& key) {
    const unsigned int bits = key.GetModulus().BitCount();
    // A modulus is the product of two odd primes and the exponent is odd: an even one makes
    // the library fail later, in its own words, at the first encryption or check.
    if (bits < 256 || bits > kLargestModulusBits || key.GetPublicExponent() < 3 ||
        key.GetPublicExponent() >= key.GetModulus() || key.GetModulus().IsEven() ||
        key.GetPublicExponent().IsEven()) {
        throw InvalidKeyError("not a usable RSA key (" + std::to_string(bits) + "-bit modulus)");
    }
}

template <typename Key>
Key KeyFromText(std::string_view text, const char* notAKey) {
    Key key;
    try {
        CryptoPP::ByteQueue der;
        DerOfText(text, der);
        key.Load(der);
    } catch (const CryptoPP::BERDecodeErr&) {
        throw InvalidKeyError(notAKey);
    }
    CheckModulus(key);
    return key;
}

}  // namespace

void GenerateRsaKeyPair(unsigned int bits, std::string_view seedText, RsaKeyPairText& keys,
                        const KeyGenerationCheckpoint& checkpoint) {
    CryptoPP::AutoSeededRandomPool pool(false, 32);
    pool.IncorporateEntropy(reinterpret_cast<const byte*>(seedText.data()), seedText.size());
    AddSystemEntropy(pool);
    GenerateRsaKeyPair(pool, bits, keys, checkpoint);
}

void GenerateRsaKeyPair(CryptoPP::RandomNumberGenerator& random, unsigned int bits,
                        RsaKeyPairText& keys, const KeyGenerationCheckpoint& checkpoint) {
    CheckpointedRng rng(random, checkpoint);
    const CryptoPP::RSA::PrivateKey key = GenerateRsaKey(rng, bits, checkpoint);
    if (key.GetModulus().BitCount() != bits) {
        throw InvalidKeyError("the generated modulus has the wrong length");
    }

    PrivateKeyText(key, keys.privateText);
    keys.publicText = PublicKeyText(CryptoPP::RSA::PublicKey(key));
}

std::optional<std::string> OwnerNameProblem(std::string_view owner) {
    if (owner == "." || owner == "..") {
        return "the owner name cannot be \".\" or \"..\"";
    }
    for (const char c : owner) {
        if (c == '/') return "the owner name cannot contain \"/\"";
        if (c == '\0') return "the owner name cannot contain a NUL character";
        if (c == '\r' || c == '\n') return "the owner name cannot contain a line break";
    }
    return std::nullopt;
}

KeyPairPaths KeyPairPathsFor(const fs::path& keyFolder, std::string_view owner,
                             unsigned int bits) {
    const std::string stem = std::string(owner) + "_" + std::to_string(bits);
    return {keyFolder / (stem + ".kpub"), keyFolder / (stem + ".kpriv")};
}

std::string EncryptPrivateKeyText(std::string_view clearText, std::string_view password) {
    const CbcKey key = DeriveCbcKey(CipherAlgorithm::AES, password, true);
    const auto cipher = MakeCbcEncryption(key);
    std::string out;
    CryptoPP::StringSource(reinterpret_cast<const byte*>(clearText.data()), clearText.size(),
                           true,
                           new CryptoPP::StreamTransformationFilter(
                               *cipher, new CryptoPP::StringSink(out),
                               CryptoPP::StreamTransformationFilter::PKCS_PADDING));
    return out;
}

void DecryptPrivateKeyFile(const fs::path& path, std::string_view password,
                           WipedString& clearText) {
    const std::string encrypted = ReadSmallFile(path, kKeyFileLimit);
    const CbcKey key = DeriveCbcKey(CipherAlgorithm::AES, password, true);
    const auto cipher = MakeCbcDecryption(key);
    CryptoPP::SecByteBlock clear(encrypted.size());
    // The sink outlives the filter chain (which deletes what it owns when the source goes):
    // its length is read afterwards.
    CryptoPP::ArraySink sink(clear, clear.size());
    try {
        CryptoPP::StringSource(encrypted, true,
                               new CryptoPP::StreamTransformationFilter(
                                   *cipher, new CryptoPP::Redirector(sink),
                                   CryptoPP::StreamTransformationFilter::PKCS_PADDING));
    } catch (const CryptoPP::InvalidCiphertext&) {
        throw WrongKeyPasswordError(path.string());
    }
    const std::string_view text = View(clear, static_cast<std::size_t>(sink.TotalPutLength()));
    // A wrong password passes the padding check once in 256 tries; what it yields then is
    // random bytes, never the hex text a key file holds.
    const bool hexText = std::all_of(text.begin(), text.end(), [](char c) {
        return std::isxdigit(static_cast<unsigned char>(c)) || c == '\r' || c == '\n' ||
               c == ' ' || c == '\t';
    });
    if (!hexText) throw WrongKeyPasswordError(path.string());
    clearText.get().assign(text);
}

CryptoPP::RSA::PublicKey PublicKeyFromText(std::string_view text) {
    return KeyFromText<CryptoPP::RSA::PublicKey>(text, "not an RSA public key");
}

CryptoPP::RSA::PrivateKey PrivateKeyFromText(std::string_view text) {
    auto key = KeyFromText<CryptoPP::RSA::PrivateKey>(text, "not an RSA private key");
    // Blinded private operations need p and q to be the factors of n; a damaged key would
    // otherwise give wrong results rather than an error.
    if (key.GetPrime1() * key.GetPrime2() != key.GetModulus()) {
        throw InvalidKeyError("not a consistent RSA private key");
    }
    return key;
}

std::string PublicKeyText(const CryptoPP::RSA::PublicKey& key) {
    CryptoPP::ByteQueue der;
    key.Save(der);
    WipedString text;
    HexOfQueue(der, text);
    return text.get();
}

void PrivateKeyText(const CryptoPP::RSA::PrivateKey& key, WipedString& text) {
    CryptoPP::ByteQueue der;
    key.Save(der);
    HexOfQueue(der, text);
}

CryptoPP::RSA::PublicKey LoadPublicKeyFile(const fs::path& path) {
    return PublicKeyFromText(ReadSmallFile(path, kKeyFileLimit));
}

CryptoPP::RSA::PrivateKey LoadPrivateKeyFile(const fs::path& path, std::string_view password) {
    WipedString clear;
    DecryptPrivateKeyFile(path, password, clear);
    return PrivateKeyFromText(clear.get());
}

void AddSystemEntropy(CryptoPP::RandomPool& pool) {
    CryptoPP::SecByteBlock extra(32);
    CryptoPP::OS_GenerateRandomBlock(false, extra, extra.size());
    pool.IncorporateEntropy(extra, extra.size());
}

std::size_t ModulusBytes(const CryptoPP::RSAFunction& key) {
    return key.GetModulus().ByteCount();
}

void WriteKeyPair(const KeyPairPaths& paths, const RsaKeyPairText& keys,
                  std::string_view password) {
    const std::string encrypted = EncryptPrivateKeyText(keys.privateText.get(), password);
    AtomicFile privateFile(paths.privateKey, AtomicFile::Flush::Yes);
    AtomicFile publicFile(paths.publicKey, AtomicFile::Flush::Yes);
    privateFile.SetPermissions(0600);
    privateFile.Write(encrypted.data(), encrypted.size());
    publicFile.Write(keys.publicText.data(), keys.publicText.size());
    // Whatever can fail for want of space or a dying disk fails here, before either file is
    // in place; what remains are two renames within one folder.
    for (const AtomicFile* file : {&privateFile, &publicFile}) {
        if (::fsync(file->Descriptor()) != 0) {
            throw FileError("FileSink: error writing file: " + file->Target().string(), errno,
                            "cannot write " + file->Target().string());
        }
    }
    std::error_code ec;
    const bool hadPrivate = fs::exists(paths.privateKey, ec);
    privateFile.Commit();
    try {
        publicFile.Commit();
    } catch (...) {
        // A new private key without its public half is of no use to anyone.
        if (!hadPrivate) fs::remove(paths.privateKey, ec);
        throw;
    }
}

}  // namespace lockwarden
