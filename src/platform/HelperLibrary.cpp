#include "platform/HelperLibrary.h"

#include "LockwardenVersion.h"
#include "platform/AppFolder.h"
#include "platform/PosixFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <link.h>
#include <string>
#include <system_error>
#include <vector>

namespace lockwarden {
namespace {

// Local: the helper's symbols (and those of the library it wraps) stay out of the global scope,
// so nothing loaded later binds to them by chance. Never closed: tables and objects of the
// library live as long as the process, and the library may have started threads of its own.
void* Open(const std::string& file, std::string& error) {
    void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = ::dlerror();
        error = reason ? reason : file + ": cannot be loaded";
    }
    return handle;
}

// Why the helper at `path` must not be given to the loader, or nothing when it may be. The
// loader maps the library's segments without comparing them with the file's size: a helper cut
// short (a copy or an unpacking interrupted, a full disk) is mapped beyond its end, and the
// first touch of such a page ends the process with SIGBUS. A FIFO put in its place would hold
// the loader's open() for ever. Anything that is not an ELF file of ours is left to the loader,
// which refuses it with its own words.
std::string Unloadable(const std::filesystem::path& path) {
    struct stat info {};
    const UniqueFd fd = OpenRegularFile(path, O_RDONLY, &info);
    if (!fd.Valid()) {
        return errno == ENOENT ? std::string() : path.string() + ": not a library file";
    }
    const auto size = static_cast<std::uint64_t>(info.st_size);
    ElfW(Ehdr) header{};
    if (!ReadAt(fd.Get(), &header, sizeof header, 0) ||
        std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_phentsize != sizeof(ElfW(Phdr))) {
        return {};
    }
    const std::uint64_t tableEnd =
        header.e_phoff > size
            ? UINT64_MAX
            : header.e_phoff + std::uint64_t{header.e_phnum} * sizeof(ElfW(Phdr));
    std::uint64_t needed = tableEnd;
    std::vector<ElfW(Phdr)> segments(tableEnd <= size ? header.e_phnum : 0);
    if (!segments.empty() &&
        ReadAt(fd.Get(), segments.data(), segments.size() * sizeof(ElfW(Phdr)),
               static_cast<off_t>(header.e_phoff))) {
        for (const auto& segment : segments) {
            if (segment.p_type != PT_LOAD) continue;
            // Both fields are 64-bit and come from the file: their sum may wrap.
            const std::uint64_t end = segment.p_offset + segment.p_filesz;
            needed = std::max(needed, end < segment.p_offset ? UINT64_MAX : end);
        }
    }
    if (needed > size) {
        return path.string() + ": damaged, it ends after " + std::to_string(size) +
               " bytes where its contents need " + std::to_string(needed);
    }
    return {};
}

// The folders the loader would search for a library that the program itself needs
// (LD_LIBRARY_PATH, the program's RUNPATH, the system's), in its order. A load by bare name
// searches the RUNPATH of the object that calls dlopen, and under AddressSanitizer or
// ThreadSanitizer that caller is the sanitizer's runtime, which intercepts dlopen: a test
// program's RUNPATH would never be seen. Asking for the program's own list and loading by full
// path keeps the search the same with or without them.
std::vector<std::filesystem::path> ProgramSearchFolders() {
    std::vector<std::filesystem::path> folders;
    void* program = ::dlopen(nullptr, RTLD_NOW);
    if (program == nullptr) return folders;
    Dl_serinfo size{};
    if (::dlinfo(program, RTLD_DI_SERINFOSIZE, &size) != 0 || size.dls_size < sizeof(Dl_serinfo)) {
        return folders;
    }
    // Dl_serinfo ends in an array and the strings follow it: aligned storage of its full size.
    std::vector<Dl_serinfo> storage(size.dls_size / sizeof(Dl_serinfo) + 1);
    Dl_serinfo* info = storage.data();
    info->dls_size = size.dls_size;
    info->dls_cnt = size.dls_cnt;
    if (::dlinfo(program, RTLD_DI_SERINFO, info) != 0) return folders;
    for (unsigned int i = 0; i < info->dls_cnt; ++i) {
        if (info->dls_serpath[i].dls_name != nullptr && info->dls_serpath[i].dls_name[0] != '\0') {
            folders.emplace_back(info->dls_serpath[i].dls_name);
        }
    }
    return folders;
}

}  // namespace

const HelperTableHeader& LoadHelperTable(const char* file, const char* entry,
                                         std::uint32_t tableSize, const char* purpose) {
    const std::string cannot = std::string("cannot work with ") + purpose + ": ";
    std::string error;
    void* handle = nullptr;
    if (std::strchr(file, '/') != nullptr) {
        handle = Open(file, error);
    } else {
        // The installation's own helper first: lib/lockwarden/helpers beside the program's bin
        // folder, found from the program's real location as $ORIGIN would be, with no search
        // path that every other library of the program would be looked for in first. The
        // build tree mirrors it for the two programs. Then the folders the loader searches
        // for the program (LD_LIBRARY_PATH, a test's RUNPATH); last the loader by name, which
        // says what it tried when that fails too.
        const std::filesystem::path program = ExecutablePath();
        std::vector<std::filesystem::path> folders;
        if (!program.empty()) {
            folders.push_back(
                (program.parent_path() / LOCKWARDEN_HELPER_DIR_FROM_PROGRAM).lexically_normal());
        }
        for (auto& folder : ProgramSearchFolders()) folders.push_back(std::move(folder));
        std::error_code ec;
        const auto found = std::find_if(folders.begin(), folders.end(), [&](const auto& folder) {
            return std::filesystem::exists(std::filesystem::symlink_status(folder / file, ec));
        });
        if (found != folders.end()) {
            const std::filesystem::path path = *found / file;
            error = Unloadable(path);
            if (error.empty()) handle = Open(path.string(), error);
        } else {
            handle = Open(file, error);
        }
    }
    if (handle == nullptr) {
        throw HelperMissing(cannot + "the helper library could not be loaded (" + error +
                            "); reinstall Lockwarden");
    }
    using Entry = const HelperTableHeader* (*)();
    auto function = reinterpret_cast<Entry>(::dlsym(handle, entry));
    const HelperTableHeader* table = function ? function() : nullptr;
    if (table == nullptr || table->size != tableSize ||
        std::strcmp(table->build, LOCKWARDEN_VERSION) != 0) {
        throw HelperMissing(cannot + std::string(file) +
                            " belongs to another version of Lockwarden; reinstall Lockwarden");
    }
    return *table;
}

}  // namespace lockwarden
