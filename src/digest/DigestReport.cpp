#include "digest/DigestReport.h"

#include "platform/FileError.h"
#include "platform/PosixFile.h"

#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <cryptopp/hex.h>
#include <cryptopp/md4.h>
#include <cryptopp/md5.h>
#include <cryptopp/ripemd.h>
#include <cryptopp/sha.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <mutex>
#include <numeric>
#include <thread>
#include <unistd.h>
#include <stdexcept>
#include <vector>

namespace lockwarden {
namespace {

constexpr std::string_view kLabels[kDigestCount] = {
    "SHA256: ", "SHA512: ", "SHA1: ", "RIPEMD160: ", "MD5: ", "MD4: ", "CRC32: "};

// Nanoseconds per byte of each digest on one core, by the code the report uses for it (see
// Digest below; bench/DigestBench.cpp, BM_DigestCode and BM_Digest), in report order, and of
// reading a cached file. Only their ratios matter: they balance the lanes, so a machine where
// they differ only loses some of the gain.
constexpr double kCost[kDigestCount] = {0.64, 1.28, 0.61, 3.70, 1.54, 0.95, 0.33};
constexpr double kReadCost = 0.30;

// Buffers in flight between the reader and the other lanes. Small enough to stay in the
// cache both lanes read it from, enough of them that neither lane waits on the other.
constexpr std::size_t kChunkSize = 256 * 1024;
constexpr std::size_t kSlotCount = 8;

std::string Hex(const unsigned char* bytes, std::size_t length) {
    std::string out;
    CryptoPP::HexEncoder encoder(new CryptoPP::StringSink(out), true);
    encoder.Put(bytes, length);
    encoder.MessageEnd();
    return out;
}

struct EvpContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using EvpContext = std::unique_ptr<EVP_MD_CTX, EvpContextFree>;

// SHA-512 and MD5 from OpenSSL's libcrypto, where they are faster than Crypto++'s on this
// kind of machine (SHA-512 by a third or more, MD5 by a tenth). The others are as fast in
// Crypto++ (SHA-256, SHA-1 and RIPEMD-160 within a few percent; libcrypto's MD4 only in its
// legacy provider, a module loaded at run time, for a gain the balanced lanes do not show).
// Null when libcrypto will not give it, as an OpenSSL configured for FIPS refuses MD5: then
// Crypto++ computes it, the same function.
EvpContext OpensslDigest(DigestKind kind) {
    const EVP_MD* md = kind == DigestKind::Sha512 ? EVP_sha512()
                       : kind == DigestKind::Md5  ? EVP_md5()
                                                  : nullptr;
    if (md == nullptr) return nullptr;
    EvpContext context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), md, nullptr) != 1) return nullptr;
    return context;
}

std::unique_ptr<CryptoPP::HashTransformation> CryptoppDigest(DigestKind kind) {
    switch (kind) {
        case DigestKind::Sha256: return std::make_unique<CryptoPP::SHA256>();
        case DigestKind::Sha512: return std::make_unique<CryptoPP::SHA512>();
        case DigestKind::Sha1: return std::make_unique<CryptoPP::SHA1>();
        case DigestKind::Ripemd160: return std::make_unique<CryptoPP::RIPEMD160>();
        case DigestKind::Md5: return std::make_unique<CryptoPP::Weak::MD5>();
        case DigestKind::Md4: return std::make_unique<CryptoPP::Weak::MD4>();
        case DigestKind::Crc32: break;
    }
    return nullptr;
}

// One digest of the report, from whichever library computes it fastest (see OpensslDigest).
// zlib's CRC-32 is the same function as Crypto++'s, several times faster; its value is
// delivered low byte first, as Crypto++'s CRC32 does.
class Digest {
public:
    explicit Digest(DigestKind kind) : kind_(kind), evp_(OpensslDigest(kind)) {
        if (kind == DigestKind::Crc32) {
            crc_ = ::crc32_z(0, nullptr, 0);
        } else if (!evp_) {
            hash_ = CryptoppDigest(kind);
        }
    }

    DigestKind Kind() const { return kind_; }

    void Update(const unsigned char* data, std::size_t length) {
        if (evp_) {
            // Cannot fail for a digest that started: it only runs the compression function.
            EVP_DigestUpdate(evp_.get(), data, length);
        } else if (hash_) {
            hash_->Update(data, length);
        } else {
            crc_ = ::crc32_z(crc_, data, length);
        }
    }

    std::string FinishHex() {
        if (evp_) {
            unsigned char digest[EVP_MAX_MD_SIZE];
            unsigned int length = 0;
            if (EVP_DigestFinal_ex(evp_.get(), digest, &length) != 1) {
                throw std::runtime_error("libcrypto could not finish a digest");
            }
            return Hex(digest, length);
        }
        if (hash_) {
            std::vector<unsigned char> digest(hash_->DigestSize());
            hash_->Final(digest.data());
            return Hex(digest.data(), digest.size());
        }
        unsigned char bytes[4];
        StoreU32Le(static_cast<std::uint32_t>(crc_), bytes);
        return Hex(bytes, sizeof bytes);
    }

private:
    DigestKind kind_;
    EvpContext evp_;
    std::unique_ptr<CryptoPP::HashTransformation> hash_;
    unsigned long crc_ = 0;
};

using Lane = std::vector<Digest>;

// The digests shared out so that the busiest lane has the least to do; lane 0 also reads the
// input. Seven digests give few enough ways to try every one (taking the lanes still empty as
// one), and the best share beats longest-first by a few percent on two lanes.
std::vector<Lane> ShareOut(unsigned lanes) {
    std::array<std::size_t, kDigestCount> order{};
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [](std::size_t a, std::size_t b) { return kCost[a] > kCost[b]; });
    std::vector<double> load(lanes, 0.0);
    std::vector<unsigned> count(lanes, 0);
    load[0] = kReadCost;
    std::array<unsigned, kDigestCount> lane{};
    std::array<unsigned, kDigestCount> bestLane{};
    double best = std::numeric_limits<double>::infinity();
    auto place = [&](auto& self, std::size_t placed) -> void {
        const double busiest = *std::max_element(load.begin(), load.end());
        if (busiest >= best) return;
        if (placed == kDigestCount) {
            best = busiest;
            bestLane = lane;
            return;
        }
        const std::size_t digest = order[placed];
        bool emptyTried = false;
        for (unsigned l = 0; l < lanes; ++l) {
            if (l > 0 && count[l] == 0) {
                if (emptyTried) continue;
                emptyTried = true;
            }
            lane[digest] = l;
            load[l] += kCost[digest];
            ++count[l];
            self(self, placed + 1);
            load[l] -= kCost[digest];
            --count[l];
        }
    };
    place(place, 0);

    std::vector<Lane> result(lanes);
    for (std::size_t digest = 0; digest < kDigestCount; ++digest) {
        result[bestLane[digest]].emplace_back(static_cast<DigestKind>(digest));
    }
    // A lane left without work would only be a thread waiting for nothing.
    std::erase_if(result, [](const Lane& l) { return l.empty(); });
    return result;
}

void UpdateLane(Lane& lane, const unsigned char* data, std::size_t length) {
    for (Digest& digest : lane) digest.Update(data, length);
}

}  // namespace

std::string DigestHex(DigestKind kind, std::string_view data) {
    Digest digest(kind);
    digest.Update(reinterpret_cast<const unsigned char*>(data.data()), data.size());
    return digest.FinishHex();
}

std::string_view DigestLabel(DigestKind kind) { return kLabels[static_cast<std::size_t>(kind)]; }

struct DigestSet::Impl {
    struct Slot {
        std::vector<unsigned char> data;
        std::size_t length = 0;
        unsigned pending = 0;  // lanes other than the caller's still to hash it
    };

    explicit Impl(unsigned lanes) : lanes(ShareOut(std::clamp(lanes, 1u, unsigned(kDigestCount)))) {
        slots.resize(this->lanes.size() > 1 ? kSlotCount : 1);
        for (std::size_t i = 1; i < this->lanes.size(); ++i) {
            workers.emplace_back([this, i] { Work(this->lanes[i]); });
        }
    }

    ~Impl() { Stop(); }

    void Stop() {
        {
            std::lock_guard lock(mutex);
            closing = true;
        }
        changed.notify_all();
        for (std::thread& worker : workers) worker.join();
        workers.clear();
    }

    // Another lane: hashes every published chunk in order until the caller is done.
    void Work(Lane& lane) {
        for (std::uint64_t next = 0;; ++next) {
            Slot* slot = nullptr;
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return published > next || closing; });
                if (published == next) return;  // closing, and nothing left to hash
                slot = &slots[next % slots.size()];
            }
            UpdateLane(lane, slot->data.data(), slot->length);
            {
                std::lock_guard lock(mutex);
                --slot->pending;
            }
            changed.notify_all();
        }
    }

    // Waits until the next slot is free of the other lanes' work.
    Slot& FreeSlot() {
        Slot& slot = slots[published % slots.size()];
        if (slot.data.empty()) slot.data.resize(kChunkSize);
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return slot.pending == 0; });
        return slot;
    }

    // Hands the filled slot to the other lanes and hashes the caller's share of it.
    void Publish(Slot& slot, std::size_t length) {
        slot.length = length;
        {
            std::lock_guard lock(mutex);
            slot.pending = static_cast<unsigned>(lanes.size() - 1);
            ++published;
        }
        changed.notify_all();
        UpdateLane(lanes[0], slot.data.data(), length);
    }

    std::vector<Lane> lanes;
    // Allocated on first use: a short text never needs them.
    std::vector<Slot> slots;
    std::vector<std::thread> workers;
    std::mutex mutex;
    std::condition_variable changed;
    std::uint64_t published = 0;
    bool closing = false;
};

DigestSet::DigestSet(unsigned lanes) : impl_(new Impl(lanes)) {}

DigestSet::~DigestSet() { delete impl_; }

unsigned DigestSet::DefaultLanes() { return std::max(1u, std::thread::hardware_concurrency()); }

void DigestSet::Update(const unsigned char* data, std::size_t length) {
    if (impl_->workers.empty()) {
        UpdateLane(impl_->lanes[0], data, length);
        return;
    }
    while (length > 0) {
        Impl::Slot& slot = impl_->FreeSlot();
        const std::size_t part = std::min(length, slot.data.size());
        std::copy_n(data, part, slot.data.begin());
        impl_->Publish(slot, part);
        data += part;
        length -= part;
    }
}

std::span<unsigned char> DigestSet::NextBuffer() { return impl_->FreeSlot().data; }

void DigestSet::Commit(std::size_t length) {
    Impl::Slot& slot = impl_->slots[impl_->published % impl_->slots.size()];
    if (length > slot.data.size()) throw std::invalid_argument("DigestSet: more than the buffer");
    if (length == 0) return;
    impl_->Publish(slot, length);
}

DigestHexes DigestSet::Finish() {
    impl_->Stop();
    DigestHexes hexes;
    for (Lane& lane : impl_->lanes) {
        for (Digest& digest : lane) hexes[static_cast<std::size_t>(digest.Kind())] = digest.FinishHex();
    }
    return hexes;
}

std::string HashFailureReason(int systemError) {
    switch (systemError) {
        case EISDIR: return "it is a folder";
        // Only a regular file is opened: a pipe or a device could keep the reader waiting.
        case EINVAL: return "it is not a regular file";
        default: return std::strerror(systemError);
    }
}

std::string DigestReport(std::string_view header, const DigestHexes& hexes) {
    std::string report(header);
    for (std::size_t i = 0; i < kDigestCount; ++i) {
        report += kLabels[i];
        report += hexes[i];
        report += "\r\n\r\n";
    }
    return report;
}

std::string HashMessageText(std::string_view text) {
    DigestSet digests;
    digests.Update(reinterpret_cast<const unsigned char*>(text.data()), text.size());
    return DigestReport("HASH Message:\r\n\r\n", digests.Finish());
}

std::string HashFile(const std::filesystem::path& path, std::string_view shownPath,
                     const ProgressCallback& progress) {
    struct stat info {};
    UniqueFd fd = OpenRegularFile(path, O_RDONLY, &info);
    if (!fd.Valid()) {
        throw OpenForReadingError(path, errno);
    }
    ::posix_fadvise(fd.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    const auto total = static_cast<std::uint64_t>(info.st_size);

    DigestSet digests(DigestSet::DefaultLanes());
    std::uint64_t done = 0;
    for (;;) {
        const std::span<unsigned char> buffer = digests.NextBuffer();
        std::size_t filled = 0;
        while (filled < buffer.size()) {
            const ssize_t n = ::read(fd.Get(), buffer.data() + filled, buffer.size() - filled);
            if (n < 0) {
                if (errno == EINTR) continue;
                throw ReadingError(path, errno);
            }
            if (n == 0) break;
            filled += static_cast<std::size_t>(n);
        }
        if (filled == 0) break;
        digests.Commit(filled);
        done += filled;
        // A file that grows while it is read is still hashed to its end.
        if (progress) progress(done, std::max(done, total));
    }
    return DigestReport(std::string("HASH File: ").append(shownPath) + "\r\n\r\n",
                        digests.Finish());
}

}  // namespace lockwarden
