#pragma once

// What the fuzz targets share: a private folder per input, and checks that stay on in every
// build (the replay build is optimised, so assert() would vanish there).

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <string_view>

#include <stdlib.h>

namespace lockwarden::fuzz {

[[noreturn]] inline void Fail(const char* what, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: property broken: %s\n", file, line, what);
    std::abort();
}

#define FUZZ_CHECK(condition) \
    ((condition) ? static_cast<void>(0) : ::lockwarden::fuzz::Fail(#condition, __FILE__, __LINE__))

inline std::string_view AsText(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// A fresh folder for one input, removed with everything in it afterwards.
class ScratchFolder {
public:
    ScratchFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "lwfuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        path_ = pattern;
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& Path() const { return path_; }

    std::filesystem::path Write(const std::string& name, std::string_view bytes) const {
        const std::filesystem::path file = path_ / name;
        std::ofstream out(file, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.close();
        FUZZ_CHECK(out.good());
        return file;
    }

    // Every name below the folder, relative to it, links included and not followed.
    std::set<std::string> Entries() const {
        std::set<std::string> names;
        for (auto it = std::filesystem::recursive_directory_iterator(path_);
             it != std::filesystem::recursive_directory_iterator(); ++it) {
            names.insert(std::filesystem::relative(it->path(), path_).string());
        }
        return names;
    }

private:
    std::filesystem::path path_;
};

// Writes `bytes` as "in.lwd" into the scratch folder and runs decrypt(input, output) into "in".
// A refusal (an exception of type Refusal) must leave nothing beside the input. Returns whether
// the input decrypted, "in" then being the one new entry.
template <typename Refusal, typename Decrypt>
bool DecryptsOrLeavesNothing(const ScratchFolder& scratch, std::string_view bytes,
                             Decrypt&& decrypt) {
    const auto input = scratch.Write("in.lwd", bytes);
    try {
        decrypt(input, scratch.Path() / "in");
    } catch (const Refusal&) {
        FUZZ_CHECK(scratch.Entries() == (std::set<std::string>{"in.lwd"}));
        return false;
    }
    FUZZ_CHECK(scratch.Entries() == (std::set<std::string>{"in", "in.lwd"}));
    return true;
}

inline std::string ReadAll(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace lockwarden::fuzz
