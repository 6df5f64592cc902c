/*
 * Creates the file with mkostemp, which fills in the six X's and creates the file exclusively. The
 * constructor then closes the descriptor and keeps only the path, which the destructor unlinks
 * unless Keep emptied it.
 */
#include "platform/TemporaryFile.h"

#include "platform/FileError.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace lockwarden {

TemporaryFile::TemporaryFile(const std::filesystem::path& folder, const std::string& prefix) {
    const std::string pattern = (folder / (prefix + "XXXXXX")).string();
    // mkostemp rewrites the name in place, so it needs a writable NUL-terminated copy.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        throw FileError("FileSink: error opening file for writing: " + pattern, errno,
                        "cannot create a temporary file in " + folder.string());
    }
    ::close(fd);
    path_ = name.data();
}

TemporaryFile::~TemporaryFile() {
    if (!path_.empty()) {
        ::unlink(path_.c_str());
    }
}

}  // namespace lockwarden
