#pragma once

#include <cstddef>
#include <filesystem>
#include <sys/types.h>

namespace lockwarden {

// Writes a result file under a temporary name in the target's folder and moves it over the
// target only on Commit(), after the data reached the disk. Until then a file already at the
// target is untouched, and a failure or an early exit (the destructor) removes the temporary:
// no half-written result is ever left where the user expects a whole one.
class AtomicFile {
public:
    // When the data must be on the disk before the rename:
    // - Yes: always; for a result whose source is about to be destroyed (a wipe after
    //   encryption), where a crash must not find the source gone and the result not yet written.
    // - IfReplacing: only when a file already stands at the target, so a crash cannot leave
    //   the old file replaced by an empty one. A new file beside a source that stays is as safe
    //   as every other program's output without it, and writing it is twice as fast.
    // - No: never; for results that can be made again from a source that stays (an unpacked
    //   archive).
    enum class Flush { Yes, IfReplacing, No };

    // Throws FileError with "FileSink: error opening file for writing: <target>" when the
    // temporary cannot be created.
    explicit AtomicFile(std::filesystem::path target, Flush flush = Flush::IfReplacing);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    void Write(const void* data, std::size_t length);

    // Flushes to the disk (see Flush), gives the file the permissions a newly created file would have (or
    // those of the file it replaces), renames it over the target and flushes the folder.
    void Commit();

    // Removes the temporary now.
    void Discard();

    // The permissions the file gets on Commit() in place of the usual ones (a private key file
    // is for its owner's eyes only, whatever the umask).
    void SetPermissions(mode_t mode) { permissions_ = mode; }

    const std::filesystem::path& Target() const { return target_; }
    int Descriptor() const { return fd_; }

private:
    std::filesystem::path target_;
    std::filesystem::path temporary_;
    int fd_ = -1;
    Flush flush_;
    mode_t permissions_ = static_cast<mode_t>(-1);
};

// The process umask, read without changing it (umask() itself would race with other threads).
mode_t CurrentUmask();

}  // namespace lockwarden
