#include "cipher/FileCipher.h"

#include "cipher/TripleDesContainer.h"
#include "platform/AtomicFile.h"
#include "platform/AtomicFileSink.h"
#include "platform/FileError.h"

#include <cryptopp/filters.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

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
            if (S_ISREG(st.st_mode)) size_ = static_cast<std::uint64_t>(st.st_size);
        }
        ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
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

    void SkipTo(std::uint64_t offset) {
        if (offset == 0) return;
        if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) {
            throw FileError("FileStore: error reading file: " + path_.string(), errno);
        }
    }

    // Reads no more than `length` bytes from here on: the input ends before the file does.
    void Limit(std::uint64_t length) {
        remaining_ = length;
        size_ = std::min(size_, static_cast<std::uint64_t>(::lseek(fd_, 0, SEEK_CUR)) + length);
    }

    std::uint64_t Size() const { return size_; }

private:
    fs::path path_;
    int fd_ = -1;
    std::uint64_t size_ = 0;
    std::optional<std::uint64_t> remaining_;  // only a span of the file is read
};

void RefuseSameFile(const fs::path& input, const fs::path& output) {
    std::error_code ec;
    if (fs::exists(output, ec) && fs::equivalent(input, output, ec)) {
        throw FileError("The output file is the input file: " + output.string(), 0);
    }
}

void Run(const FileKey& key, bool encrypt, const fs::path& input, const fs::path& output,
         const ProgressCallback& progress, Flush flush, const CipherFraming& framing,
         std::optional<std::uint64_t> inputLength = std::nullopt) {
    InputFile in(input);
    RefuseSameFile(input, output);
    in.SkipTo(framing.inputOffset);
    if (inputLength) in.Limit(*inputLength);
    AtomicFile out(output, flush);
    if (!framing.outputPrefix.empty()) {
        out.Write(framing.outputPrefix.data(), framing.outputPrefix.size());
    }
    AtomicFileSink sink(out);
    auto transform = MakeTransform(key, encrypt, sink);

    CryptoPP::SecByteBlock buffer(kChunkSize);  // holds plaintext when encrypting: wiped on exit
    std::uint64_t done = framing.inputOffset;
    for (;;) {
        const std::size_t n = in.Read(buffer, buffer.size());
        if (n == 0) break;
        transform->Put(buffer, n);
        done += n;
        if (progress) progress(done, in.Size());
    }
    transform->MessageEnd();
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
