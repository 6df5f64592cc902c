#include "cipher/FileCipher.h"

#include "cipher/TripleDesContainer.h"
#include "platform/AtomicFile.h"
#include "platform/AtomicFileSink.h"
#include "platform/FileError.h"
#include "platform/InputFile.h"

#include <cryptopp/filters.h>

#include <memory>
#include <optional>
#include <system_error>

namespace lockwarden {

std::atomic<bool> DoubleSizeKeys{false};

namespace {

using CryptoPP::byte;
namespace fs = std::filesystem;

// Large enough that system calls and filter overhead vanish next to the cipher, small enough
// that memory stays flat whatever the file size.
constexpr std::size_t kChunkSize = 1 << 20;

// One direction of one algorithm, fed chunk by chunk.
class Transform {
public:
    virtual ~Transform() = default;
    virtual void Put(const byte* data, std::size_t length) = 0;
    virtual void MessageEnd() = 0;
};

class CbcTransform : public Transform {
public:
    CbcTransform(std::unique_ptr<CryptoPP::SymmetricCipher> cipher,
                 CryptoPP::BufferedTransformation& sink)
        : cipher_(std::move(cipher)),
          filter_(*cipher_, new CryptoPP::Redirector(sink),
                  CryptoPP::StreamTransformationFilter::PKCS_PADDING) {}
    void Put(const byte* data, std::size_t length) override { filter_.Put(data, length); }
    void MessageEnd() override { filter_.MessageEnd(); }

private:
    std::unique_ptr<CryptoPP::SymmetricCipher> cipher_;
    CryptoPP::StreamTransformationFilter filter_;
};

template <typename Container>
class ContainerTransform : public Transform {
public:
    ContainerTransform(std::string_view password, CryptoPP::BufferedTransformation& sink)
        : container_(password, sink) {}
    void Put(const byte* data, std::size_t length) override { container_.Put(data, length); }
    void MessageEnd() override { container_.MessageEnd(); }

private:
    Container container_;
};

std::unique_ptr<Transform> MakeTransform(const FileKey& key, bool encrypt,
                                         CryptoPP::BufferedTransformation& sink) {
    if (key.Algorithm() == CipherAlgorithm::TripleDES) {
        if (encrypt) {
            return std::make_unique<ContainerTransform<TripleDesEncryptor>>(key.Password(), sink);
        }
        return std::make_unique<ContainerTransform<TripleDesDecryptor>>(key.Password(), sink);
    }
    return std::make_unique<CbcTransform>(
        encrypt ? MakeCbcEncryption(key.Cbc()) : MakeCbcDecryption(key.Cbc()), sink);
}

bool Framed(const CipherFraming& framing) {
    return !framing.outputPrefix.empty() || framing.inputOffset != 0;
}

// `framed`: the ciphertext sits behind a block of another format's own, so it is never taken
// for a sealed file.
void Run(const FileKey& key, bool encrypt, const fs::path& input, const fs::path& output,
         const ProgressCallback& progress, Flush flush, const CipherFraming& framing, bool framed,
         std::optional<std::uint64_t> inputLength = std::nullopt) {
    InputFile in(input);
    RefuseOutputOverInput(in.Descriptor(), output);
    in.SkipTo(framing.inputOffset);
    if (inputLength) in.Limit(*inputLength);
    AtomicFile out(output, flush);
    if (encrypt && key.IsSealed()) {
        if (framed) throw CryptoPP::Exception(CryptoPP::Exception::NOT_IMPLEMENTED,
                                              "sealed files carry no outer framing");
        SealStream(key.SealedWriteKey(), in, out, progress);
        out.Commit();
        return;
    }
    if (!encrypt && !framed) {
        unsigned char head[kSealedFamilyLength];
        if (LooksSealed(head, in.Peek(head, sizeof head))) {
            OpenSealedStream(key.SealedReadKeys(), in, out, progress);
            out.Commit();
            return;
        }
    }
    if (!framing.outputPrefix.empty()) {
        out.Write(framing.outputPrefix.data(), framing.outputPrefix.size());
    }
    AtomicFileSink sink(out);
    auto transform = MakeTransform(key, encrypt, sink);

    CryptoPP::SecByteBlock buffer(kChunkSize);  // holds plaintext when encrypting: wiped on exit
    for (;;) {
        const std::size_t n = in.Read(buffer, buffer.size());
        if (n == 0) break;
        transform->Put(buffer, n);
        if (progress) progress(in.Position(), in.Size());
    }
    transform->MessageEnd();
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
        cbc_ = DeriveCbcKey(algorithm, password, doubleSize || DoubleSizeKeys.load());
    }
}

FileKey FileKey::Sealed(std::string_view password, const SealedParameters& parameters,
                        const ProgressCallback& checkpoint) {
    FileKey key(password);
    if (checkpoint) checkpoint(0, 0);
    key.sealed_ = std::make_shared<const SealedKey>(password, parameters, SealedKey::RandomSalt());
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
                        const CipherFraming& framing) {
    Run(key, true, input, output, progress, flush, framing, Framed(framing));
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
                       Flush flush) {
    EncryptFileWithKey(FileKey::Sealed(password, parameters, progress), input, output, progress,
                       flush);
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
