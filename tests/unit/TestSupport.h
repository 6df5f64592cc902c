#pragma once

// Small helpers shared by the engine tests: reading the known-answer files, temporary folders
// and file contents.

#include "platform/Lcg.h"

#include <cryptopp/filters.h>
#include <cryptopp/hex.h>
#include <cryptopp/sha.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace lockwarden::test {

// True once `seen` holds; false when it has not by `limit`. For states that nothing announces
// (a file in place, an open file, a wait on a lease, a signal taken, a count, a log line), so
// they are looked at in turn: the pause only spaces the looks, and what a test learns is `seen`.
template <typename Seen>
bool PollUntil(Seen seen, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (seen()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        ::usleep(10000);
    }
}

// The next `count` values of the shared generator after seeding it with `seed`.
inline std::vector<int> DrawLcg(std::uint32_t seed, std::size_t count) {
    LcgSeed(seed);
    std::vector<int> values(count);
    for (auto& v : values) v = LcgNext();
    return values;
}

inline std::string FromHex(const std::string& hex) {
    if (hex == "-") return {};
    std::string out;
    CryptoPP::StringSource(hex, true, new CryptoPP::HexDecoder(new CryptoPP::StringSink(out)));
    return out;
}

inline std::string ToHex(const std::string& bytes) {
    std::string out;
    CryptoPP::StringSource(bytes, true,
                           new CryptoPP::HexEncoder(new CryptoPP::StringSink(out), false));
    return out;
}

inline std::string Sha256Hex(const std::string& bytes) {
    std::string digest;
    CryptoPP::SHA256 hash;
    CryptoPP::StringSource(bytes, true,
                           new CryptoPP::HashFilter(hash, new CryptoPP::StringSink(digest)));
    return ToHex(digest);
}

// The plaintext the vector script uses for sized inputs.
inline std::string PatternBytes(std::size_t size) {
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 131 + 17) % 256);
    return out;
}

// Records of a vector file: whitespace-separated tokens, '#' lines skipped.
inline std::vector<std::vector<std::string>> ReadVectors(const std::string& name) {
    std::ifstream in(std::string(LOCKWARDEN_VECTOR_DIR) + "/" + name);
    std::vector<std::vector<std::string>> records;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::vector<std::string> record{std::istream_iterator<std::string>(fields), {}};
        records.push_back(std::move(record));
    }
    return records;
}

inline std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

inline void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Runs `body` in a child process and returns its exit code: for conditions that must not
// touch the test process itself (a lowered file size limit, another user id).
inline int InChild(const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(body());
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A fresh folder removed with everything in it at the end of the test.
class TempDir {
public:
    TempDir() {
        std::random_device rd;
        path_ = std::filesystem::temp_directory_path() /
                ("lockwarden-test-" + std::to_string(rd()) + std::to_string(rd()));
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

    // Names of the entries, so a test can see that nothing was left behind.
    std::vector<std::string> Entries() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(path_)) {
            names.push_back(e.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    std::filesystem::path path_;
};

}  // namespace lockwarden::test
