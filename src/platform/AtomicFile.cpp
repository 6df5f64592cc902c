#include "platform/AtomicFile.h"

#include "platform/FileError.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace lockwarden {

mode_t CurrentUmask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) == 0) {
            return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
        }
    }
    return 022;
}

namespace {

namespace fs = std::filesystem;

// A short name of our own rather than one built from the target's: a target name near the
// file system's 255-byte limit must not fail only because of what we add to it.
constexpr char kTemporaryPrefix[] = ".lwtmp.";

fs::path FolderOf(const fs::path& target) {
    return target.parent_path().empty() ? fs::path(".") : target.parent_path();
}

FileError WriteError(const fs::path& target, int error) {
    return FileError("FileSink: error writing file: " + target.string(), error,
                     "cannot write " + target.string());
}

FileError OpenError(const fs::path& target, int error, const std::string& plain) {
    return FileError("FileSink: error opening file for writing: " + target.string(), error, plain);
}

// Only what the user can replace by choice: a device, a FIFO or a link at the target would
// otherwise be swapped for a plain file holding our output.
void RefuseNonRegular(const fs::path& target, const struct stat& st) {
    if (!S_ISREG(st.st_mode)) {
        throw OpenError(target, 0,
                        target.string() + " exists and is not a regular file, so it is not replaced");
    }
}

fs::path RandomName(const fs::path& folder) {
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    char suffix[17];
    std::snprintf(suffix, sizeof suffix, "%016llx",
                  static_cast<unsigned long long>(generator()));
    return folder / (std::string(kTemporaryPrefix) + suffix);
}

// Gives the anonymous file the name `name`; fails with EEXIST when something is there.
bool LinkAnonymous(int fd, const fs::path& name) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        return true;
    }
    const int error = errno;
    // Without /proc only a privileged process may name a descriptor directly.
    if (::linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) return true;
    errno = error;
    return false;
}

// Moves `from` to `to` only when nothing is at `to`; EEXIST otherwise.
bool RenameNoReplace(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without the flag: a hard link refuses an existing name just the same.
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return true;
    }
    return false;
}

}  // namespace

namespace {

void RefuseSameFile(const struct stat& input, const fs::path& output) {
    struct stat out {};
    if (::stat(output.c_str(), &out) != 0) return;
    if (out.st_dev == input.st_dev && out.st_ino == input.st_ino) {
        throw FileError("The output file is the input file: " + output.string(), 0,
                        "the output file is the input file: " + output.string());
    }
}

}  // namespace

void RefuseOutputOverInput(const fs::path& input, const fs::path& output) {
    struct stat in {};
    if (::stat(input.c_str(), &in) == 0) RefuseSameFile(in, output);
}

void RefuseOutputOverInput(int inputDescriptor, const fs::path& output) {
    struct stat in {};
    if (::fstat(inputDescriptor, &in) == 0) RefuseSameFile(in, output);
}

AtomicFile::AtomicFile(std::filesystem::path target, Flush flush)
    : target_(std::move(target)), flush_(flush) {
    struct stat st {};
    if (::lstat(target_.c_str(), &st) == 0) {
        RefuseNonRegular(target_, st);
        replaceAllowed_ = true;
        replaced_ = IdentityOf(st);
    }
    const fs::path folder = FolderOf(target_);
    // A file without a name until Commit: a crash, kill -9 or power cut in the middle leaves
    // no file anywhere that holds part of a decrypted plaintext. Naming it later goes through
    // /proc, so without /proc (a bare chroot) the named temporary is used instead.
    // Nobody else can open a file without a name, so it gets its final mode from the start:
    // the kernel applies the umask (or the folder's default ACL) as for any new file, which
    // spares a batch of small files two system calls and a read of /proc for each.
    static const bool procMounted = ::access("/proc/self/fd", X_OK) == 0;
    if (procMounted) {
        fd_ = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    }
    if (fd_ >= 0) return;
    // File systems without anonymous files (some network and FUSE ones) get a private
    // temporary beside the target, removed on every way out but a crash.
    std::string pattern = (folder / (std::string(kTemporaryPrefix) + "XXXXXX")).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    fd_ = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd_ < 0) {
        const int error = errno;
        throw OpenError(target_, error, "cannot create " + target_.string());
    }
    temporary_ = name.data();
}

AtomicFile::~AtomicFile() { Discard(); }

void AtomicFile::Write(const void* data, std::size_t length) {
    const auto* p = static_cast<const char*>(data);
    while (length > 0) {
        const ssize_t n = ::write(fd_, p, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw WriteError(target_, errno);
        }
        p += n;
        length -= static_cast<std::size_t>(n);
    }
}

void AtomicFile::Commit() {
    const bool anonymous = temporary_.empty();
    struct stat existing {};
    bool present = false;
    // Where nothing stood at the start, linking the nameless result refuses by itself whatever
    // appeared meanwhile; otherwise look at what stands there now.
    if (replaceAllowed_ || !anonymous) {
        present = ::lstat(target_.c_str(), &existing) == 0;
        if (present) RefuseNonRegular(target_, existing);
    }
    // Only the file that stood there when we started may be replaced: one that appeared while
    // we wrote, or that another program saved over it meanwhile, is someone else's work.
    if (present && replaceAllowed_ && !IdentityOf(existing).Unchanged(replaced_)) {
        throw ReplacedError();
    }
    const bool replacing = present && replaceAllowed_;
    const bool flush = flush_ == Flush::Yes || (flush_ == Flush::IfReplacing && replacing);
    if (!SetFinalMode(replacing ? std::optional<mode_t>(existing.st_mode & 07777) : std::nullopt) ||
        (flush && ::fsync(fd_) != 0)) {
        throw WriteError(target_, errno);
    }

    if (anonymous) {
        if (!replacing) {
            if (!LinkAnonymous(fd_, target_)) {
                const int error = errno;
                if (error == EEXIST) throw AppearedError();
                throw WriteError(target_, error);
            }
        } else {
            // rename() is the only step that replaces a name whole, so the finished file gets
            // a name of its own first.
            for (int attempt = 0; temporary_.empty(); ++attempt) {
                const fs::path name = RandomName(FolderOf(target_));
                if (LinkAnonymous(fd_, name)) {
                    temporary_ = name;
                } else if (errno != EEXIST || attempt == 16) {
                    throw WriteError(target_, errno);
                }
            }
        }
    }
    if (::close(fd_) != 0) {
        fd_ = -1;
        throw WriteError(target_, errno);
    }
    fd_ = -1;
    if (!temporary_.empty()) {
        // The flush above can take long: what stands at the target is looked at again right
        // before the rename, so only the file we started with is ever replaced.
        bool overOurs = false;
        if (replacing) {
            struct stat now {};
            if (::lstat(target_.c_str(), &now) == 0) {
                if (!S_ISREG(now.st_mode) || !IdentityOf(now).Unchanged(replaced_)) {
                    throw ReplacedError();
                }
                overOurs = true;
            }
        }
        const bool moved = overOurs ? ::rename(temporary_.c_str(), target_.c_str()) == 0
                                    : RenameNoReplace(temporary_, target_);
        if (!moved) {
            if (errno == EEXIST) throw AppearedError();
            throw WriteError(target_, errno);
        }
        temporary_.clear();
    }
    if (flush) {
        SyncFolder(target_.parent_path());
    }
}

fs::path AtomicFile::CommitUnderFreeName(const std::function<std::string(unsigned)>& nameFor,
                                         unsigned attempts) {
    const bool flush = flush_ == Flush::Yes;
    if (!SetFinalMode(std::nullopt) || (flush && ::fsync(fd_) != 0)) {
        throw WriteError(target_, errno);
    }
    const fs::path folder = FolderOf(target_);
    const bool anonymous = temporary_.empty();
    if (!anonymous && ::close(fd_) != 0) {
        fd_ = -1;
        throw WriteError(target_, errno);
    }
    if (!anonymous) fd_ = -1;
    for (unsigned number = 0; number < attempts; ++number) {
        const fs::path name = folder / nameFor(number);
        const bool placed = anonymous ? LinkAnonymous(fd_, name) : RenameNoReplace(temporary_, name);
        if (!placed) {
            if (errno == EEXIST) continue;
            throw WriteError(name, errno);
        }
        temporary_.clear();
        target_ = name;
        if (anonymous) {
            const int closed = ::close(fd_);
            fd_ = -1;
            if (closed != 0) {
                const int error = errno;
                ::unlink(name.c_str());
                throw WriteError(name, error);
            }
        }
        if (flush) SyncFolder(folder);
        return name;
    }
    throw FileError("FileSink: error writing file: " + target_.string(), EEXIST,
                    "no free name for " + target_.string() + " after " +
                        std::to_string(attempts) + " tries");
}

bool AtomicFile::SetFinalMode(std::optional<mode_t> replacedMode) {
    if (permissions_ != static_cast<mode_t>(-1)) return ::fchmod(fd_, permissions_) == 0;
    if (replacedMode) return ::fchmod(fd_, *replacedMode) == 0;
    // A file without a name was made with the mode a new file gets; a named temporary was made
    // for our eyes only and gets it now.
    if (temporary_.empty()) return true;
    return ::fchmod(fd_, 0666 & ~CurrentUmask()) == 0;
}

FileError AtomicFile::AppearedError() const {
    return FileError("FileSink: error writing file: " + target_.string(), EEXIST,
                     target_.string() +
                         " was created by something else while this file was written; it was "
                         "left as it is and nothing was written");
}

FileError AtomicFile::ReplacedError() const {
    return FileError("FileSink: error writing file: " + target_.string(), EEXIST,
                     target_.string() +
                         " was replaced by another program while this file was written; that "
                         "file was left as it is and nothing was written");
}

void SyncFolder(const fs::path& folder) {
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

void MoveIntoPlace(const fs::path& from, const fs::path& to, bool mayReplace,
                   const FileIdentity* onlyThis) {
    struct stat st {};
    const bool present = ::lstat(to.c_str(), &st) == 0;
    if (present) RefuseNonRegular(to, st);
    if (present && mayReplace && onlyThis && !IdentityOf(st).Unchanged(*onlyThis)) {
        throw FileError("FileSink: error writing file: " + to.string(), EEXIST,
                        to.string() + " was replaced by another program while this file was "
                                      "written; that file was left as it is and nothing was "
                                      "written");
    }
    const bool moved = present && mayReplace ? ::rename(from.c_str(), to.c_str()) == 0
                                             : RenameNoReplace(from, to);
    if (!moved) {
        const int error = errno;
        if (error == EEXIST) {
            throw FileError("FileSink: error writing file: " + to.string(), error,
                            to.string() + " already exists and was not replaced");
        }
        throw WriteError(to, error);
    }
}

void AtomicFile::Discard() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!temporary_.empty()) {
        ::unlink(temporary_.c_str());
        temporary_.clear();
    }
}

}  // namespace lockwarden
