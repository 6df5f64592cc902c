#include "cipher/FileCipher.h"

#include "cipher/TripleDesContainer.h"
#include "platform/AtomicFile.h"
#include "platform/ChunkPipeline.h"
#include "platform/FileError.h"

#include <cryptopp/filters.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace lockwarden {

std::atomic<bool> DoubleSizeKeys{false};

namespace {

using CryptoPP::byte;
namespace fs = std::filesystem;

// Large enough that system calls vanish next to the cipher, small enough that memory stays flat
// whatever the file size; progress and a stop request are looked at once per chunk.
constexpr std::size_t kChunkSize = 1 << 20;
// Chunks in flight between the reading, the cipher and the writing.
constexpr unsigned kChunkSlots = 4;
// The largest block of the five algorithms; a chunk has room for two in front of it.
constexpr std::size_t kMaxBlock = 16;

class AtomicFileSink : public CryptoPP::Bufferless<CryptoPP::Sink> {
public:
    explicit AtomicFileSink(AtomicFile& file) : file_(file) {}
    std::size_t Put2(const byte* data, std::size_t length, int, bool) override {
        file_.Write(data, length);
        return 0;
    }

private:
    AtomicFile& file_;
};

// Collects what a filter puts out until it is taken, in wiped memory.
class CollectingSink : public CryptoPP::Bufferless<CryptoPP::Sink> {
public:
    std::size_t Put2(const byte* data, std::size_t length, int, bool) override {
        if (length == 0) return 0;
        if (length_ + length > buffer_.size()) {
            buffer_.resize(std::max(length_ + length, 2 * buffer_.size()));
        }
        std::memcpy(buffer_.begin() + length_, data, length);
        length_ += length;
        return 0;
    }

    // Moves what was collected into `into` (whose old buffer is reused) and returns its length.
    std::size_t TakeInto(CryptoPP::SecByteBlock& into) {
        buffer_.swap(into);
        const std::size_t length = length_;
        length_ = 0;
        return length;
    }

private:
    CryptoPP::SecByteBlock buffer_;
    std::size_t length_ = 0;
};

// One direction of one algorithm, fed chunk by chunk on one thread. Process() sets the chunk's
// output; with the last chunk it also adds what only the end of the input decides (the
// padding, the MAC), so a small file is written in one go. Finish() writes that end when the
// input ended on a chunk boundary instead, unknown until the next read found nothing.
class ChunkTransform {
public:
    virtual ~ChunkTransform() = default;
    virtual void Process(Chunk& chunk) = 0;
    virtual void Finish(AtomicFile& out) = 0;
};

// CBC over whole buffers in place, without a filter's copies. The bytes a chunk leaves over
// (a partial block; when decrypting, also the last whole block, which may be the padded one)
// go in front of the next chunk. At the end they pass through the library's padding filter on
// the same cipher object, which carries the chain on, so the bytes written, the padding and
// every error (padding, length) are those of one filter over the whole file.
class CbcChunks : public ChunkTransform {
public:
    CbcChunks(std::unique_ptr<CryptoPP::SymmetricCipher> cipher, bool encrypt)
        : cipher_(std::move(cipher)),
          encrypt_(encrypt),
          block_(cipher_->MandatoryBlockSize()),
          held_(2 * kMaxBlock) {}

    void Process(Chunk& chunk) override {
        byte* begin = chunk.data - heldLength_;
        std::memcpy(begin, held_.begin(), heldLength_);
        const std::size_t available = heldLength_ + chunk.length;
        std::size_t keep = available % block_;
        if (!encrypt_) keep = available < block_ ? available : keep + block_;
        const std::size_t whole = available - keep;
        if (whole > 0) cipher_->ProcessData(begin, begin, whole);
        std::memcpy(held_.begin(), begin + whole, keep);
        heldLength_ = keep;
        chunk.output = begin;
        chunk.outputLength = whole;
        if (chunk.last) {
            CollectingSink end;
            PadAndFinish(end);
            CryptoPP::SecByteBlock bytes;
            const std::size_t length = end.TakeInto(bytes);
            // At most one block more than the input it replaces: the chunk's tail room.
            if (begin + whole + length > chunk.limit) throw std::logic_error("no room for the end");
            std::memcpy(begin + whole, bytes.begin(), length);
            chunk.outputLength += length;
        }
    }

    void Finish(AtomicFile& out) override {
        if (finished_) return;
        AtomicFileSink sink(out);
        PadAndFinish(sink);
    }

private:
    void PadAndFinish(CryptoPP::BufferedTransformation& sink) {
        finished_ = true;
        CryptoPP::StreamTransformationFilter filter(
            *cipher_, new CryptoPP::Redirector(sink),
            CryptoPP::StreamTransformationFilter::PKCS_PADDING);
        filter.Put(held_.begin(), heldLength_);
        filter.MessageEnd();
    }

    std::unique_ptr<CryptoPP::SymmetricCipher> cipher_;
    bool encrypt_;
    std::size_t block_;
    CryptoPP::SecByteBlock held_;  // plaintext when encrypting
    std::size_t heldLength_ = 0;
    bool finished_ = false;
};

// The Triple DES container, whose output does not line up with its input.
template <typename Container>
class ContainerChunks : public ChunkTransform {
public:
    explicit ContainerChunks(std::string_view password) : container_(password, sink_) {}

    void Process(Chunk& chunk) override {
        container_.Put(chunk.data, chunk.length);
        if (chunk.last) {
            finished_ = true;
            container_.MessageEnd();
        }
        chunk.outputLength = sink_.TakeInto(chunk.spill);
        chunk.output = chunk.spill.begin();
    }

    void Finish(AtomicFile& out) override {
        if (finished_) return;
        finished_ = true;
        container_.MessageEnd();
        CryptoPP::SecByteBlock rest;
        const std::size_t length = sink_.TakeInto(rest);
        out.Write(rest.begin(), length);
    }

private:
    CollectingSink sink_;  // before the container, which writes its salt when made
    Container container_;
    bool finished_ = false;
};

std::unique_ptr<ChunkTransform> MakeTransform(const FileKey& key, bool encrypt) {
    if (key.Algorithm() == CipherAlgorithm::TripleDES) {
        if (encrypt) return std::make_unique<ContainerChunks<TripleDesEncryptor>>(key.Password());
        return std::make_unique<ContainerChunks<TripleDesDecryptor>>(key.Password());
    }
    return std::make_unique<CbcChunks>(
        encrypt ? MakeCbcEncryption(key.Cbc()) : MakeCbcDecryption(key.Cbc()), encrypt);
}

class InputFile {
public:
    explicit InputFile(const fs::path& path) : path_(path) {
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) {
            const int error = errno;
            throw FileError("FileStore: error opening file for reading: " + path.string(), error,
                            "cannot open " + path.string() + " for reading");
        }
        struct stat st {};
        if (::fstat(fd_, &st) == 0) {
            if (S_ISDIR(st.st_mode)) {
                ::close(fd_);
                throw FileError("FileStore: error opening file for reading: " + path.string(),
                                EISDIR, "cannot open " + path.string() + " for reading");
            }
            regular_ = S_ISREG(st.st_mode);
            device_ = st.st_dev;
            inode_ = st.st_ino;
            if (regular_) size_ = static_cast<std::uint64_t>(st.st_size);
        }
    }
    ~InputFile() { ::close(fd_); }
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // Fills as much of the buffer as the file has; 0 at the end.
    std::size_t Read(byte* buffer, std::size_t capacity) {
        if (remaining_) capacity = static_cast<std::size_t>(std::min<std::uint64_t>(capacity, *remaining_));
        std::size_t filled = 0;
        while (filled < capacity) {
            const ssize_t n = ::read(fd_, buffer + filled, capacity - filled);
            if (n < 0) {
                if (errno == EINTR) continue;
                const int error = errno;
                throw FileError("FileStore: error reading file: " + path_.string(), error,
                                "cannot read " + path_.string());
            }
            if (n == 0) break;
            filled += static_cast<std::size_t>(n);
        }
        if (remaining_) *remaining_ -= filled;
        return filled;
    }

    // Before the first Read().
    void SkipTo(std::uint64_t offset) {
        if (offset == 0) return;
        if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) {
            throw FileError("FileStore: error reading file: " + path_.string(), errno);
        }
        start_ = offset;
    }

    // Reads no more than `length` bytes from here on: the input ends before the file does.
    void Limit(std::uint64_t length) {
        remaining_ = length;
        size_ = std::min(size_, start_ + length);
    }

    std::uint64_t Size() const { return size_; }
    dev_t Device() const { return device_; }
    ino_t Inode() const { return inode_; }

    // How much there is to read, when the input is a regular file.
    std::optional<std::uint64_t> ToRead() const {
        if (!regular_) return std::nullopt;
        return size_ > start_ ? size_ - start_ : 0;
    }

    // For a long read: the system may read further ahead.
    void ReadingSequentially() { ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL); }

private:
    fs::path path_;
    int fd_ = -1;
    std::uint64_t size_ = 0;
    std::uint64_t start_ = 0;
    bool regular_ = false;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    std::optional<std::uint64_t> remaining_;  // only a span of the file is read
};

// Replacing the input by its own result would destroy it as it is read.
void RefuseSameFile(const InputFile& in, const AtomicFile& out) {
    if (out.Replaces(in.Device(), in.Inode())) {
        throw FileError("The output file is the input file: " + out.Target().string(), 0);
    }
}

void Run(const FileKey& key, bool encrypt, const fs::path& input, const fs::path& output,
         const ProgressCallback& progress, Flush flush, const CipherFraming& framing,
         std::optional<std::uint64_t> inputLength = std::nullopt) {
    InputFile in(input);
    in.SkipTo(framing.inputOffset);
    if (inputLength) in.Limit(*inputLength);
    AtomicFile out(output, flush);
    RefuseSameFile(in, out);
    if (!framing.outputPrefix.empty()) {
        out.Write(framing.outputPrefix.data(), framing.outputPrefix.size());
    }
    auto transform = MakeTransform(key, encrypt);

    ChunkPipeline::Options options;
    options.chunkSize = kChunkSize;
    options.headroom = 2 * kMaxBlock;
    options.tailroom = 2 * kMaxBlock;
    options.slots = kChunkSlots;
    if (const auto toRead = in.ToRead(); toRead && *toRead <= kChunkSize) {
        // A small file is done before a second thread would have started, and a buffer of its
        // own size is all it needs (every buffer is wiped when it goes: a batch of small files
        // would otherwise wipe a whole chunk per file). One byte more lets the first read meet
        // the end of the file, so the result is written at once.
        options.background = false;
        options.chunkSize = static_cast<std::size_t>(*toRead) + 1;
    } else {
        in.ReadingSequentially();
    }
    // Declared after the files: on every way out its thread has ended before they close.
    ChunkPipeline pipeline([&in](byte* buffer, std::size_t capacity) { return in.Read(buffer, capacity); },
                           [&out](const byte* data, std::size_t length) { out.Write(data, length); },
                           options);
    std::uint64_t done = framing.inputOffset;
    while (Chunk* chunk = pipeline.Next()) {
        transform->Process(*chunk);
        done += chunk->length;
        pipeline.Publish(*chunk);
        if (progress) progress(done, in.Size());
    }
    pipeline.Finish();
    transform->Finish(out);
    out.Commit();
}

}  // namespace

FileKey::FileKey(CipherAlgorithm algorithm, std::string_view password, bool doubleSize)
    : algorithm_(algorithm),
      password_(reinterpret_cast<const byte*>(password.data()), password.size()) {
    if (algorithm != CipherAlgorithm::TripleDES) {
        cbc_ = DeriveCbcKey(algorithm, password, doubleSize || DoubleSizeKeys.load());
    }
}

void EncryptFileWithKey(const FileKey& key, const fs::path& input, const fs::path& output,
                        const ProgressCallback& progress, Flush flush,
                        const CipherFraming& framing) {
    Run(key, true, input, output, progress, flush, framing);
}

void DecryptFileWithKey(const FileKey& key, const fs::path& input, const fs::path& output,
                        const ProgressCallback& progress, Flush flush,
                        const CipherFraming& framing) {
    Run(key, false, input, output, progress, flush, framing);
}

void DecryptFileSpanWithKey(const FileKey& key, const fs::path& input, std::uint64_t offset,
                            std::uint64_t length, const fs::path& output,
                            const ProgressCallback& progress, Flush flush) {
    CipherFraming framing;
    framing.inputOffset = offset;
    Run(key, false, input, output, progress, flush, framing, length);
}

void EncryptFile(CipherAlgorithm algorithm, const fs::path& input, const fs::path& output,
                 std::string_view password, bool doubleSize, const ProgressCallback& progress,
                 Flush flush) {
    EncryptFileWithKey(FileKey(algorithm, password, doubleSize), input, output, progress, flush);
}

void DecryptFile(CipherAlgorithm algorithm, const fs::path& input, const fs::path& output,
                 std::string_view password, bool doubleSize, const ProgressCallback& progress,
                 Flush flush) {
    DecryptFileWithKey(FileKey(algorithm, password, doubleSize), input, output, progress, flush);
}

#define LOCKWARDEN_FILE_PAIR(Name, Algorithm)                                                 \
    void EncryptFile##Name(const fs::path& input, const fs::path& output,                    \
                           std::string_view password, bool doubleSize) {                     \
        EncryptFile(CipherAlgorithm::Algorithm, input, output, password, doubleSize);        \
    }                                                                                        \
    void DecryptFile##Name(const fs::path& input, const fs::path& output,                    \
                           std::string_view password, bool doubleSize) {                     \
        DecryptFile(CipherAlgorithm::Algorithm, input, output, password, doubleSize);        \
    }

LOCKWARDEN_FILE_PAIR(AES, AES)
LOCKWARDEN_FILE_PAIR(Serpent, Serpent)
LOCKWARDEN_FILE_PAIR(TwoFish, TwoFish)
LOCKWARDEN_FILE_PAIR(BlowFish, BlowFish)
#undef LOCKWARDEN_FILE_PAIR

void EncryptFile3DES(const fs::path& input, const fs::path& output, std::string_view password) {
    EncryptFile(CipherAlgorithm::TripleDES, input, output, password, false);
}

void DecryptFile3DES(const fs::path& input, const fs::path& output, std::string_view password) {
    DecryptFile(CipherAlgorithm::TripleDES, input, output, password, false);
}

}  // namespace lockwarden
