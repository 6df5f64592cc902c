#pragma once

#include <cstddef>
#include <filesystem>

namespace lockwarden {

// Writes a result file under a temporary name in the target's folder and moves it over the
// target only on Commit(), after the data reached the disk. Until then a file already at the
// target is untouched, and a failure or an early exit (the destructor) removes the temporary:
// no half-written result is ever left where the user expects a whole one.
class AtomicFile {
public:
    // Throws FileError with "FileSink: error opening file for writing: <target>" when the
    // temporary cannot be created.
    explicit AtomicFile(std::filesystem::path target);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    void Write(const void* data, std::size_t length);

    // Flushes to the disk, gives the file the permissions a newly created file would have (or
    // those of the file it replaces), renames it over the target and flushes the folder.
    void Commit();

    // Removes the temporary now.
    void Discard();

    const std::filesystem::path& Target() const { return target_; }
    int Descriptor() const { return fd_; }

private:
    std::filesystem::path target_;
    std::filesystem::path temporary_;
    int fd_ = -1;
};

}  // namespace lockwarden
