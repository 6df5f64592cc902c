#pragma once

#include "platform/FileError.h"
#include "platform/PosixFile.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>

namespace lockwarden {

// Writes a result file as an unnamed file in the target's folder (O_TMPFILE; a private
// temporary name where the file system lacks it) and gives it the target's name only on
// Commit(). Until then a file already at the target is untouched, and a failure, an early exit
// (the destructor) or a crash leaves nothing: no half-written result is ever left where the
// user expects a whole one, and no part of a plaintext under any name.
//
// Only regular files are replaced: a target that is a link, a device, a FIFO or a folder is
// refused. Only the file that stood at the target when the object was made is replaced (the same
// device and inode, unchanged in size and times, looked at again right before the rename); one
// that appears while the result is written, or that another program saves over it or into it
// meanwhile, is left alone and Commit() fails.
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
    // target is not a regular file or the temporary cannot be created.
    explicit AtomicFile(std::filesystem::path target, Flush flush = Flush::IfReplacing);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    void Write(const void* data, std::size_t length);

    // Flushes to the disk (see Flush), gives the file the permissions a newly created file would
    // have (or those of the file it replaces), puts it at the target and flushes the folder.
    void Commit();

    // Like Commit(), but never replaces anything: the file takes the first name nameFor(0),
    // nameFor(1), ... (names in the target's folder) at which nothing stands, trying at most
    // `attempts` names. Returns the path it was given. For files that arrive from elsewhere,
    // where an existing file of the same name is someone's work ("report (1).pdf").
    std::filesystem::path CommitUnderFreeName(const std::function<std::string(unsigned)>& nameFor,
                                              unsigned attempts = 1000);

    // Removes the temporary now.
    void Discard();

    // The permissions the file gets on Commit() in place of the usual ones (a private key file
    // is for its owner's eyes only, whatever the umask).
    void SetPermissions(mode_t mode) { permissions_ = mode; }

    // Whether the file standing at the target when the object was made is this one (the same
    // device and inode): the input of an operation must not be its own output.
    bool Replaces(dev_t device, ino_t inode) const {
        return replaceAllowed_ && replaced_.device == device && replaced_.inode == inode;
    }

    const std::filesystem::path& Target() const { return target_; }
    int Descriptor() const { return fd_; }

private:
    FileError AppearedError() const;
    FileError ReplacedError() const;
    // The permissions of the finished file: those asked for, else those of the file it
    // replaces, else those of a new file. False, with errno set, on failure.
    bool SetFinalMode(std::optional<mode_t> replacedMode);

    std::filesystem::path target_;
    std::filesystem::path temporary_;  // empty while the file has no name
    bool replaceAllowed_ = false;      // a regular file stood at the target at the start
    // What stood there, with its size and times: a file removed and written anew may get the
    // same inode number back, and one saved over in place keeps it.
    FileIdentity replaced_;
    int fd_ = -1;
    Flush flush_;
    mode_t permissions_ = static_cast<mode_t>(-1);
};

// Puts the folder's entries (a rename into it) on the disk.
void SyncFolder(const std::filesystem::path& folder);

// Gives the finished file `from` the name `to` in the same folder. A regular file at `to` is
// replaced only when `mayReplace`, and with `onlyThis` only when it is still that file (the one
// the user agreed to replace); anything else there is never replaced. Throws FileError.
void MoveIntoPlace(const std::filesystem::path& from, const std::filesystem::path& to,
                   bool mayReplace, const FileIdentity* onlyThis = nullptr);

// Refuses to write `output` when it is `input` under any of its names: the same path, a
// symbolic link to it, another hard link of it (device and inode are compared once links are
// followed). Throws FileError ("the output file is the input file: OUT"). An output that does
// not exist yet is never the input. Every operation that writes a result from files it reads
// checks each of them, before it starts: a replaced input is the user's only copy gone.
void RefuseOutputOverInput(const std::filesystem::path& input, const std::filesystem::path& output);

// The same for an input already open, compared with the file the descriptor holds: wherever
// its name went meanwhile, that file is never the one replaced.
void RefuseOutputOverInput(int inputDescriptor, const std::filesystem::path& output);

// The process umask, read without changing it (umask() itself would race with other threads).
mode_t CurrentUmask();

}  // namespace lockwarden
