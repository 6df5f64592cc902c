#include "BenchSupport.h"

#include "cipher/FileCipher.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace lockwarden::bench {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kFileBytes = std::size_t{16} << 20;

// A folder of its own per run, so a crashed run leaves nothing another run could trip over.
class ScratchFolder {
public:
    ScratchFolder()
        : path_(fs::temp_directory_path() /
                ("lockwarden-bench-" + std::to_string(::getpid()))) {
        fs::create_directories(path_);
    }
    ~ScratchFolder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    fs::path operator/(const char* name) const { return path_ / name; }

private:
    fs::path path_;
};

void WriteFile(const fs::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

// Each call writes a temporary, fsyncs it and renames it into place, so these figures include
// one flush to the disk per file; wall-clock time is what a user waits for.
void FileBench(benchmark::State& state, bool decrypt) {
    ScratchFolder folder;
    const fs::path plain = folder / "plain.bin";
    const fs::path cipher = folder / "cipher.bin";
    const fs::path back = folder / "back.bin";
    WriteFile(plain, RandomBytes(kFileBytes));
    EncryptFile(CipherAlgorithm::AES, plain, cipher, kPassword, true);
    for (auto _ : state) {
        if (decrypt) {
            DecryptFile(CipherAlgorithm::AES, cipher, back, kPassword, true);
        } else {
            EncryptFile(CipherAlgorithm::AES, plain, cipher, kPassword, true);
        }
    }
    ReportBytes(state, kFileBytes);
}

void BM_EncryptFileAES(benchmark::State& state) { FileBench(state, false); }
BENCHMARK(BM_EncryptFileAES)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DecryptFileAES(benchmark::State& state) { FileBench(state, true); }
BENCHMARK(BM_DecryptFileAES)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace lockwarden::bench
