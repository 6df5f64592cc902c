/*
 * Builds the two wordings of a FileError. ForPeople uses the plain text, or what() when none was
 * given, and adds the system's explanation of the error number. The factories give both wordings
 * of one read failure together.
 */
#include "platform/FileError.h"

#include <cstring>

namespace lockwarden {

// A zero error number gives an empty reason, so ForPeople then adds no ": " part.
std::string FileError::Reason() const { return systemError_ ? std::strerror(systemError_) : ""; }

std::string FileError::ForPeople() const {
    std::string text = plain_.empty() ? std::string(what()) : plain_;
    const std::string reason = Reason();
    if (!reason.empty()) text += ": " + reason;
    return text;
}

FileError OpenForReadingError(const std::filesystem::path& path, int systemError) {
    return FileError("FileStore: error opening file for reading: " + path.string(), systemError,
                     "cannot open " + path.string() + " for reading");
}

FileError ReadingError(const std::filesystem::path& path, int systemError) {
    return FileError("FileStore: error reading file: " + path.string(), systemError,
                     "cannot read " + path.string());
}

}  // namespace lockwarden
