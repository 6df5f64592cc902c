#include "cipher/FileCipher.h"

#include "cipher/TripleDesContainer.h"
#include "platform/AtomicFile.h"
#include "platform/AtomicFileSink.h"
#include "platform/ChunkPipeline.h"
#include "platform/FileError.h"
#include "platform/InputFile.h"

#include <cryptopp/filters.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <system_error>

namespace lockwarden {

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
            // An end of no bytes leaves `bytes` without a buffer, which memcpy may not be given.
            if (length > 0) std::memcpy(begin + whole, bytes.begin(), length);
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

bool Framed(const CipherFraming& framing) {
    return !framing.outputPrefix.empty() || framing.inputOffset != 0;
}

// `framed`: the ciphertext sits behind a block of another format's own, so it is never taken
// for a sealed file.
void Run(const FileKey& key, bool encrypt, const fs::path& input, const fs::path& output,
         const ProgressCallback& progress, Flush flush, const CipherFraming& framing, bool framed,
         std::optional<std::uint64_t> inputLength = std::nullopt,
         FileIdentity* readFrom = nullptr) {
    InputFile in(input);
    if (readFrom) *readFrom = in.Identity();
    RefuseOutputOverInput(in.Descriptor(), output);
    in.SkipTo(framing.inputOffset);
    if (inputLength) in.Limit(*inputLength);
    AtomicFile out(output, flush);
    if (encrypt && key.IsSealed()) {
        if (framed) throw CryptoPP::Exception(CryptoPP::Exception::NOT_IMPLEMENTED,
                                              "sealed files carry no outer framing");
        in.ReadingSequentially();
        SealStream(key.SealedWriteKey(), in, out, progress);
        out.Commit();
        return;
    }
    if (!encrypt && !framed) {
        unsigned char head[kSealedMagicLength];
        const std::size_t peeked = in.Peek(head, sizeof head);
        if (LooksSealed(head, peeked)) {
            in.ReadingSequentially();
            OpenSealedStream(key.SealedReadKeys(), in, out, progress);
            out.Commit();
            return;
        }
        if (NearlySealed(head, peeked)) throw SealedFileDamaged();
    }
    if (!framing.outputPrefix.empty()) {
        out.Write(framing.outputPrefix.data(), framing.outputPrefix.size());
    }
    auto transform = MakeTransform(key, encrypt);

    ChunkPipeline::Options options;
    options.chunkSize = kChunkSize;
    options.headroom = 2 * kMaxBlock;
    options.tailroom = 2 * kMaxBlock;
    options.slots = kChunkSlots;
    if (const std::uint64_t toRead = in.ToRead(); toRead <= kChunkSize) {
        // A small file is done before a second thread would have started, and a buffer of its
        // own size is all it needs (every buffer is wiped when it goes: a batch of small files
        // would otherwise wipe a whole chunk per file). One byte more lets the first read meet
        // the end of the file, so the result is written at once.
        options.background = false;
        options.chunkSize = static_cast<std::size_t>(toRead) + 1;
    } else {
        in.ReadingSequentially();
    }
    // Progress counts from where this input starts, taken before the reading thread moves the
    // input on (later, done is counted here, not asked of the input): a file carried behind a
    // program must not show the program's bytes as work already done.
    const std::uint64_t start = in.Position();
    // Declared after the files: on every way out its thread has ended before they close.
    ChunkPipeline pipeline([&in](byte* buffer, std::size_t capacity) { return in.Read(buffer, capacity); },
                           [&out](const byte* data, std::size_t length) { out.Write(data, length); },
                           options);
    std::uint64_t done = 0;
    while (Chunk* chunk = pipeline.Next()) {
        transform->Process(*chunk);
        done += chunk->length;
        pipeline.Publish(*chunk);
        if (progress) progress(done, in.Size() > start ? in.Size() - start : 0);
    }
    pipeline.Finish();
    transform->Finish(out);
    out.Commit();
}

}  // namespace

FileKey::FileKey(std::string_view password)
    : algorithm_(CipherAlgorithm::AES),
      password_(reinterpret_cast<const byte*>(password.data()), password.size()),
      sealedReadKeys_(std::make_shared<SealedKeyCache>(password)) {}

FileKey::FileKey(CipherAlgorithm algorithm, std::string_view password, bool doubleSize)
    : FileKey(password) {
    algorithm_ = algorithm;
    if (algorithm != CipherAlgorithm::TripleDES) {
        cbc_ = DeriveCbcKey(algorithm, password, doubleSize);
    }
}

FileKey FileKey::Sealed(std::string_view password, const SealedParameters& parameters,
                        const ProgressCallback& checkpoint, const KeyDerivationNotice& notice) {
    FileKey key(password);
    if (checkpoint) checkpoint(0, 0);
    key.sealed_ = std::make_shared<const SealedKey>(password, parameters, SealedKey::RandomSalt(),
                                                    notice);
    if (checkpoint) checkpoint(0, 0);
    // What it seals it can open again without a second derivation.
    key.sealedReadKeys_->Add(key.sealed_);
    return key;
}

const CbcKey& FileKey::Cbc() const {
    if (!cbc_) {
        throw CryptoPP::Exception(CryptoPP::Exception::INVALID_ARGUMENT,
                                  "a sealed file key opens sealed files only");
    }
    return *cbc_;
}

void EncryptFileWithKey(const FileKey& key, const fs::path& input, const fs::path& output,
                        const ProgressCallback& progress, Flush flush,
                        const CipherFraming& framing, FileIdentity* readFrom) {
    Run(key, true, input, output, progress, flush, framing, Framed(framing), std::nullopt,
        readFrom);
}

void DecryptFileWithKey(const FileKey& key, const fs::path& input, const fs::path& output,
                        const ProgressCallback& progress, Flush flush,
                        const CipherFraming& framing) {
    Run(key, false, input, output, progress, flush, framing, Framed(framing));
}

void DecryptFileSpanWithKey(const FileKey& key, const fs::path& input, std::uint64_t offset,
                            std::uint64_t length, const fs::path& output,
                            const ProgressCallback& progress, Flush flush) {
    CipherFraming framing;
    framing.inputOffset = offset;
    Run(key, false, input, output, progress, flush, framing, false, length);
}

void EncryptSealedFile(const fs::path& input, const fs::path& output, std::string_view password,
                       const SealedParameters& parameters, const ProgressCallback& progress,
                       Flush flush, FileIdentity* readFrom) {
    EncryptFileWithKey(FileKey::Sealed(password, parameters, progress), input, output, progress,
                       flush, {}, readFrom);
}

void EncryptFile(CipherAlgorithm algorithm, const fs::path& input, const fs::path& output,
                 std::string_view password, bool doubleSize, const ProgressCallback& progress,
                 Flush flush, FileIdentity* readFrom) {
    EncryptFileWithKey(FileKey(algorithm, password, doubleSize), input, output, progress, flush,
                       {}, readFrom);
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
