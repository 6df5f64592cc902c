#pragma once

#include <filesystem>
#include <string>

namespace lockwarden {

// A new, empty, private (0600) file with an unpredictable name in `folder`, removed when the
// object goes out of scope unless Keep() was called. A fixed name in a shared folder could be
// planted beforehand by another user as a link to one of the user's files.
class TemporaryFile {
public:
    // Throws FileError when the file cannot be created.
    TemporaryFile(const std::filesystem::path& folder, const std::string& prefix);
    ~TemporaryFile();
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    void Keep() { path_.clear(); }

private:
    std::filesystem::path path_;
};

}  // namespace lockwarden
