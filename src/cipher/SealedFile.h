#pragma once

// Sealed files: password encryption that notices every changed byte. The key-encryption key
// comes from Argon2id under a random salt, a random file key is wrapped with it
// (XChaCha20-Poly1305), and the file streams through libsodium's secretstream in chunks of
// 64 KiB, each authenticated on its own and the last one marked. The byte layout is in
// docs/formats.md. Unlike the .lwd formats, two encryptions of one file never look alike, and a
// reader tells a wrong password from a changed file.

#include "cipher/CipherTexts.h"
#include "platform/InputFile.h"
#include "platform/Progress.h"

#include <cryptopp/cryptlib.h>
#include <cryptopp/secblock.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <tuple>

namespace lockwarden {

class AtomicFile;
class Settings;

inline constexpr char kSealedMagic[] = "LWSEAL01";
inline constexpr std::size_t kSealedMagicLength = 8;
// "LWSEAL" names the family: a file that starts with it is a sealed file, and one of a version
// this program does not know is refused as damaged rather than taken for a .lwd file.
inline constexpr std::size_t kSealedFamilyLength = 6;
inline constexpr std::size_t kSealedHeaderLength = 129;
inline constexpr std::size_t kSealedSaltLength = 16;
inline constexpr std::size_t kSealedChunkLength = 65536;
inline constexpr std::size_t kSealedChunkOverhead = 17;

// Argon2id's cost: passes over the memory, and the memory in KiB. Readers accept the ranges
// below and refuse anything else before they allocate.
struct SealedParameters {
    std::uint32_t opslimit = 3;
    std::uint32_t memlimitKiB = 262144;

    auto operator<=>(const SealedParameters&) const = default;
};
inline constexpr std::uint32_t kSealedOpsLimitMin = 1;
inline constexpr std::uint32_t kSealedOpsLimitMax = 32;
inline constexpr std::uint32_t kSealedMemLimitMinKiB = 8192;
inline constexpr std::uint32_t kSealedMemLimitMaxKiB = 1048576;

bool SealedParametersAccepted(const SealedParameters& parameters);

// The cost the window seals with: the settings file's SealedKdfMemoryMiB and SealedKdfPasses,
// each taken only within what readers accept; the format's defaults otherwise.
SealedParameters SealedParametersFrom(const Settings& settings);

// Told when a key derivation begins (true) and when it has ended (false, also when it failed):
// the one step of a sealed file that has nothing to count and takes about a second by design,
// so a display can say what it waits for.
using KeyDerivationNotice = std::function<void(bool deriving)>;

using SealedSalt = std::array<unsigned char, kSealedSaltLength>;

// What the result lines name instead of an algorithm of the catalogue.
inline constexpr char kSealedResultName[] = "Sealed (XChaCha20-Poly1305, Argon2id)";

// The file is not a sealed file this program can trust: a chunk that does not authenticate, a
// missing or early end mark, bytes after it, a header out of range or of an unknown version.
class SealedFileDamaged : public CryptoPP::Exception {
public:
    SealedFileDamaged() : CryptoPP::Exception(DATA_INTEGRITY_CHECK_FAILED, kFileChangedOrDamaged) {}
};

// The file key does not open with the key derived from the password. (A header changed in its
// salt or cost looks the same: the two cannot be told apart.)
class SealedWrongPassword : public CryptoPP::Exception {
public:
    SealedWrongPassword() : CryptoPP::Exception(DATA_INTEGRITY_CHECK_FAILED, kWrongPassword) {}
};

// The key-encryption key of one password under one salt and cost. Deriving it is slow on
// purpose (about a second and `memlimit` of memory), so a batch derives it once and shares it.
// Immutable once made: several threads may use one.
class SealedKey {
public:
    // Runs Argon2id now, between the two calls of `notice`. Throws std::bad_alloc when the
    // memory cannot be had, and std::invalid_argument for parameters outside the accepted
    // ranges.
    SealedKey(std::string_view password, const SealedParameters& parameters,
              const SealedSalt& salt, const KeyDerivationNotice& notice = {});

    // A fresh random salt for a new batch of files.
    static SealedSalt RandomSalt();

    const SealedParameters& Parameters() const { return parameters_; }
    const SealedSalt& Salt() const { return salt_; }
    const unsigned char* Kek() const { return kek_.begin(); }

private:
    SealedParameters parameters_;
    SealedSalt salt_;
    CryptoPP::SecByteBlock kek_;  // wiped when the key goes
};

// The keys one password gives for the headers met while reading: a folder sealed in one batch
// shares one salt, so all its files cost one derivation. Safe to use from several threads; two
// readers asking for the same key at once wait for one derivation.
class SealedKeyCache {
public:
    explicit SealedKeyCache(std::string_view password);

    // The key for `parameters` and `salt`, derived on first use. `checkpoint` runs just before
    // and just after a derivation, so that a stop request (OperationCancelled) is honoured on
    // both sides of the one step that cannot be interrupted.
    std::shared_ptr<const SealedKey> Get(const SealedParameters& parameters, const SealedSalt& salt,
                                         const ProgressCallback& checkpoint = {});

    // A key derived elsewhere with the same password (the one a batch encrypts with).
    void Add(std::shared_ptr<const SealedKey> key);

    // Whom to tell about each derivation from now on (on the thread that derives). Set before
    // the cache is shared with other threads.
    void NotifyDerivations(KeyDerivationNotice notice) { notice_ = std::move(notice); }

    // Whether any sealed file got as far as asking for a key.
    bool Used() const;

private:
    struct Entry {
        std::mutex deriving;
        std::shared_ptr<const SealedKey> key;
    };
    using Id = std::tuple<std::uint32_t, std::uint32_t, SealedSalt>;

    CryptoPP::SecByteBlock password_;
    mutable std::mutex mutex_;
    std::map<Id, std::shared_ptr<Entry>> entries_;
    KeyDerivationNotice notice_;
};

// Whether these first bytes start a sealed file (of any version: see kSealedFamilyLength).
bool LooksSealed(const unsigned char* firstBytes, std::size_t length);

// Whether these first bytes are the sealed magic with one or two of its eight bytes changed (and
// not a sealed file's family): a flipped bit there would otherwise make a sealed file pass for a
// .lwd file, and about one in 256 of those "decrypts" to noise. A .lwd file's first bytes are
// ciphertext; that six of them match the magic by chance is too unlikely to matter.
bool NearlySealed(const unsigned char* firstBytes, std::size_t length);

// Whether the regular file at `path` starts, at `offset`, like a sealed file. False for
// anything that is not a regular file: a FIFO is never opened, so nothing is taken from it.
bool IsSealedFile(const std::filesystem::path& path, std::uint64_t offset = 0);

// The two streams. `in` is read to its end and the result written to `out`, which the caller
// commits only when the call returns. `progress` runs after each 1 MiB of input (and, reading,
// around the key derivation); throwing OperationCancelled from it stops the stream there.
void SealStream(const SealedKey& key, InputFile& in, AtomicFile& out,
                const ProgressCallback& progress = {});
// Throws SealedFileDamaged, SealedWrongPassword, FileError.
void OpenSealedStream(SealedKeyCache& keys, InputFile& in, AtomicFile& out,
                      const ProgressCallback& progress = {});

}  // namespace lockwarden
