#include "cipher/SealedFile.h"

#include "platform/AtomicFile.h"
#include "platform/PosixFile.h"
#include "platform/Settings.h"

#include <sodium.h>

#include <cstring>
#include <fcntl.h>
#include <new>
#include <stdexcept>
#include <vector>

namespace lockwarden {
namespace {

constexpr unsigned char kArgon2id13 = 2;  // crypto_pwhash_ALG_ARGON2ID13, as the header stores it
constexpr std::size_t kKeyLength = 32;
constexpr std::size_t kWrapNonceLength = 24;
constexpr std::size_t kWrappedKeyLength = 48;
constexpr std::size_t kStreamHeaderLength = 24;
// Header offsets.
constexpr std::size_t kAlgorithmAt = 8;
constexpr std::size_t kOpsLimitAt = 9;
constexpr std::size_t kMemLimitAt = 13;
constexpr std::size_t kSaltAt = 17;
constexpr std::size_t kWrapNonceAt = 33;
constexpr std::size_t kWrappedKeyAt = 57;
constexpr std::size_t kStreamHeaderAt = 105;
constexpr std::size_t kCipherChunkLength = kSealedChunkLength + kSealedChunkOverhead;
// Progress is reported per MiB, as every other file operation does.
constexpr std::size_t kChunksPerReport = (1 << 20) / kSealedChunkLength;

static_assert(kStreamHeaderAt + kStreamHeaderLength == kSealedHeaderLength);
static_assert(crypto_secretstream_xchacha20poly1305_ABYTES == kSealedChunkOverhead);
static_assert(crypto_secretstream_xchacha20poly1305_HEADERBYTES == kStreamHeaderLength);
static_assert(crypto_secretstream_xchacha20poly1305_KEYBYTES == kKeyLength);
static_assert(crypto_aead_xchacha20poly1305_ietf_NPUBBYTES == kWrapNonceLength);
static_assert(crypto_aead_xchacha20poly1305_ietf_ABYTES + kKeyLength == kWrappedKeyLength);
static_assert(crypto_pwhash_ALG_ARGON2ID13 == kArgon2id13);
static_assert(crypto_pwhash_SALTBYTES == kSealedSaltLength);

// Picks the fastest code for this processor and readies the random source; without it
// libsodium runs its portable code.
void EnsureSodium() {
    static const bool ready = sodium_init() >= 0;
    if (!ready) throw std::runtime_error("the cryptographic library could not start");
}

// The file key and the stream state derived from it, wiped on every way out.
struct StreamSecrets {
    unsigned char fileKey[kKeyLength];
    crypto_secretstream_xchacha20poly1305_state state;

    StreamSecrets() = default;
    StreamSecrets(const StreamSecrets&) = delete;
    StreamSecrets& operator=(const StreamSecrets&) = delete;
    ~StreamSecrets() { sodium_memzero(this, sizeof *this); }
};

void Report(const ProgressCallback& progress, const InputFile& in) {
    if (progress) progress(in.Position(), in.Size());
}

}  // namespace

bool SealedParametersAccepted(const SealedParameters& p) {
    return p.opslimit >= kSealedOpsLimitMin && p.opslimit <= kSealedOpsLimitMax &&
           p.memlimitKiB >= kSealedMemLimitMinKiB && p.memlimitKiB <= kSealedMemLimitMaxKiB;
}

SealedParameters SealedParametersFrom(const Settings& settings) {
    const SealedParameters defaults;
    return SealedParameters{
        static_cast<std::uint32_t>(settings.Number(setting::kSealedKdfPasses, defaults.opslimit,
                                                   kSealedOpsLimitMin, kSealedOpsLimitMax)),
        static_cast<std::uint32_t>(settings.Number(setting::kSealedKdfMemoryMiB,
                                                   defaults.memlimitKiB / 1024,
                                                   kSealedMemLimitMinKiB / 1024,
                                                   kSealedMemLimitMaxKiB / 1024) *
                                   1024)};
}

SealedKey::SealedKey(std::string_view password, const SealedParameters& parameters,
                     const SealedSalt& salt, const KeyDerivationNotice& notice)
    : parameters_(parameters), salt_(salt), kek_(kKeyLength) {
    EnsureSodium();
    if (!SealedParametersAccepted(parameters)) {
        throw std::invalid_argument("key derivation cost out of range");
    }
    if (notice) notice(true);
    const int derived =
        crypto_pwhash(kek_.begin(), kek_.size(), password.data(), password.size(), salt.data(),
                      parameters.opslimit, std::size_t{parameters.memlimitKiB} * 1024,
                      crypto_pwhash_ALG_ARGON2ID13);
    // Told on both ways out: a display must not go on saying it derives.
    if (notice) notice(false);
    // Fails only when the memory cannot be had: the parameters are in range.
    if (derived != 0) throw std::bad_alloc();
}

SealedSalt SealedKey::RandomSalt() {
    EnsureSodium();
    SealedSalt salt;
    randombytes_buf(salt.data(), salt.size());
    return salt;
}

SealedKeyCache::SealedKeyCache(std::string_view password)
    : password_(reinterpret_cast<const CryptoPP::byte*>(password.data()), password.size()) {}

std::shared_ptr<const SealedKey> SealedKeyCache::Get(const SealedParameters& parameters,
                                                     const SealedSalt& salt,
                                                     const ProgressCallback& checkpoint) {
    std::shared_ptr<Entry> entry;
    {
        const std::lock_guard lock(mutex_);
        auto& slot = entries_[Id{parameters.opslimit, parameters.memlimitKiB, salt}];
        if (!slot) slot = std::make_shared<Entry>();
        entry = slot;
    }
    // Held through the derivation: a second reader of the same batch waits for this one
    // instead of spending another second and another memlimit of memory.
    const std::lock_guard deriving(entry->deriving);
    if (!entry->key) {
        if (checkpoint) checkpoint(0, 0);
        entry->key = std::make_shared<const SealedKey>(
            std::string_view(reinterpret_cast<const char*>(password_.begin()), password_.size()),
            parameters, salt, notice_);
        if (checkpoint) checkpoint(0, 0);
    }
    return entry->key;
}

void SealedKeyCache::Add(std::shared_ptr<const SealedKey> key) {
    const SealedParameters& p = key->Parameters();
    auto entry = std::make_shared<Entry>();
    entry->key = std::move(key);
    const std::lock_guard lock(mutex_);
    entries_[Id{p.opslimit, p.memlimitKiB, entry->key->Salt()}] = std::move(entry);
}

bool SealedKeyCache::Used() const {
    const std::lock_guard lock(mutex_);
    return !entries_.empty();
}

bool LooksSealed(const unsigned char* firstBytes, std::size_t length) {
    return length >= kSealedFamilyLength &&
           std::memcmp(firstBytes, kSealedMagic, kSealedFamilyLength) == 0;
}

bool NearlySealed(const unsigned char* firstBytes, std::size_t length) {
    if (length < kSealedMagicLength || LooksSealed(firstBytes, length)) return false;
    int differing = 0;
    for (std::size_t i = 0; i < kSealedMagicLength; ++i) {
        differing += firstBytes[i] != static_cast<unsigned char>(kSealedMagic[i]) ? 1 : 0;
    }
    return differing <= 2;
}

bool IsSealedFile(const std::filesystem::path& path, std::uint64_t offset) {
    const UniqueFd fd = OpenRegularFile(path, O_RDONLY);
    unsigned char head[kSealedFamilyLength];
    return fd.Valid() && ReadAt(fd.Get(), head, sizeof head, static_cast<off_t>(offset)) &&
           LooksSealed(head, sizeof head);
}

void SealStream(const SealedKey& key, InputFile& in, AtomicFile& out,
                const ProgressCallback& progress) {
    EnsureSodium();
    StreamSecrets secrets;
    unsigned char header[kSealedHeaderLength];
    std::memcpy(header, kSealedMagic, kSealedMagicLength);
    header[kAlgorithmAt] = kArgon2id13;
    StoreU32Le(key.Parameters().opslimit, header + kOpsLimitAt);
    StoreU32Le(key.Parameters().memlimitKiB, header + kMemLimitAt);
    std::memcpy(header + kSaltAt, key.Salt().data(), kSealedSaltLength);
    randombytes_buf(header + kWrapNonceAt, kWrapNonceLength);
    crypto_secretstream_xchacha20poly1305_keygen(secrets.fileKey);
    unsigned long long wrappedLength = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(header + kWrappedKeyAt, &wrappedLength,
                                               secrets.fileKey, kKeyLength, header, kWrapNonceAt,
                                               nullptr, header + kWrapNonceAt, key.Kek());
    crypto_secretstream_xchacha20poly1305_init_push(&secrets.state, header + kStreamHeaderAt,
                                                    secrets.fileKey);
    out.Write(header, sizeof header);

    // Two plaintext chunks: the one being sealed and the next, read ahead, since only the end of
    // the input tells whether a chunk is the last (a pipe has no size to go by).
    CryptoPP::SecByteBlock plain(2 * kSealedChunkLength);
    std::vector<unsigned char> sealed(kCipherChunkLength);
    unsigned char* current = plain.begin();
    unsigned char* next = plain.begin() + kSealedChunkLength;
    std::size_t length = in.Read(current, kSealedChunkLength);
    for (std::size_t chunk = 1;; ++chunk) {
        std::size_t nextLength = 0;
        if (length == kSealedChunkLength) nextLength = in.Read(next, kSealedChunkLength);
        const bool last = nextLength == 0;
        unsigned long long sealedLength = 0;
        crypto_secretstream_xchacha20poly1305_push(
            &secrets.state, sealed.data(), &sealedLength, current, length,
            chunk == 1 ? header : nullptr, chunk == 1 ? sizeof header : 0,
            last ? crypto_secretstream_xchacha20poly1305_TAG_FINAL
                 : crypto_secretstream_xchacha20poly1305_TAG_MESSAGE);
        out.Write(sealed.data(), static_cast<std::size_t>(sealedLength));
        if (last || chunk % kChunksPerReport == 0) Report(progress, in);
        if (last) break;
        std::swap(current, next);
        length = nextLength;
    }
}

void OpenSealedStream(SealedKeyCache& keys, InputFile& in, AtomicFile& out,
                      const ProgressCallback& progress) {
    EnsureSodium();
    unsigned char header[kSealedHeaderLength];
    if (in.Read(header, sizeof header) != sizeof header ||
        std::memcmp(header, kSealedMagic, kSealedMagicLength) != 0 ||
        header[kAlgorithmAt] != kArgon2id13) {
        throw SealedFileDamaged();
    }
    const SealedParameters parameters{LoadU32Le(header + kOpsLimitAt),
                                      LoadU32Le(header + kMemLimitAt)};
    // Checked before anything of the memory's size is asked for: a header may name a gigabyte
    // it has no right to.
    if (!SealedParametersAccepted(parameters)) throw SealedFileDamaged();
    SealedSalt salt;
    std::memcpy(salt.data(), header + kSaltAt, salt.size());
    const auto key = keys.Get(parameters, salt, [&](std::uint64_t, std::uint64_t) {
        Report(progress, in);
    });

    StreamSecrets secrets;
    unsigned long long keyLength = 0;
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(secrets.fileKey, &keyLength, nullptr,
                                                   header + kWrappedKeyAt, kWrappedKeyLength,
                                                   header, kWrapNonceAt, header + kWrapNonceAt,
                                                   key->Kek()) != 0 ||
        keyLength != kKeyLength) {
        throw SealedWrongPassword();
    }
    if (crypto_secretstream_xchacha20poly1305_init_pull(&secrets.state, header + kStreamHeaderAt,
                                                        secrets.fileKey) != 0) {
        throw SealedFileDamaged();
    }

    std::vector<unsigned char> sealed(kCipherChunkLength);
    CryptoPP::SecByteBlock plain(kSealedChunkLength);
    for (std::size_t chunk = 1;; ++chunk) {
        const std::size_t length = in.Read(sealed.data(), sealed.size());
        // Nothing, or less than a tag: the end mark is missing.
        if (length < kSealedChunkOverhead) throw SealedFileDamaged();
        unsigned long long plainLength = 0;
        unsigned char tag = 0;
        if (crypto_secretstream_xchacha20poly1305_pull(
                &secrets.state, plain.begin(), &plainLength, &tag, sealed.data(), length,
                chunk == 1 ? header : nullptr, chunk == 1 ? sizeof header : 0) != 0) {
            throw SealedFileDamaged();
        }
        if (tag == crypto_secretstream_xchacha20poly1305_TAG_FINAL) {
            // The last chunk holds 1 to 65,536 bytes, or none when it is the only one: a file
            // has one layout, and anything else was not written by a sealing program.
            unsigned char beyond = 0;
            if (in.Read(&beyond, 1) != 0 || (plainLength == 0 && chunk > 1)) {
                throw SealedFileDamaged();
            }
            out.Write(plain.begin(), static_cast<std::size_t>(plainLength));
            Report(progress, in);
            return;
        }
        // Every chunk but the last is whole; a short one is where the file was cut. Tags this
        // format never writes (PUSH, REKEY) are not taken either.
        if (tag != crypto_secretstream_xchacha20poly1305_TAG_MESSAGE ||
            length != kCipherChunkLength) {
            throw SealedFileDamaged();
        }
        out.Write(plain.begin(), static_cast<std::size_t>(plainLength));
        if (chunk % kChunksPerReport == 0) Report(progress, in);
    }
}

}  // namespace lockwarden
