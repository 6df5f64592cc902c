#include "platform/HelperLibrary.h"

#include "LockwardenVersion.h"
#include "platform/AppFolder.h"

#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <system_error>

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

}  // namespace

const HelperTableHeader& LoadHelperTable(const char* file, const char* entry,
                                         std::uint32_t tableSize, const char* purpose) {
    const std::string cannot = std::string("cannot work with ") + purpose + ": ";
    std::string error;
    void* handle = nullptr;
    if (std::strchr(file, '/') != nullptr) {
        handle = Open(file, error);
    } else {
        // The installation's own helper first: lib/lockwarden beside the program's bin folder,
        // found from the program's real location as $ORIGIN would be, with no search path that
        // every other library of the program would be looked for in first. The build tree
        // mirrors it for the two programs. Then the loader's own search (LD_LIBRARY_PATH, a
        // test's RUNPATH), which names what it tried when that fails too.
        const std::filesystem::path program = ExecutablePath();
        std::error_code ec;
        const std::filesystem::path own =
            (program.parent_path() / LOCKWARDEN_HELPER_DIR_FROM_PROGRAM / file).lexically_normal();
        if (!program.empty() && std::filesystem::exists(own, ec)) {
            handle = Open(own.string(), error);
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
