#pragma once

#include <cryptopp/cryptlib.h>

#include <filesystem>
#include <string>

namespace lockwarden {

// A file could not be opened, read or written. It is a Crypto++ exception of the I/O kind so
// that callers treat it like the library's own file errors; `Reason()` keeps the system's
// explanation (errno) for callers that show more than the fixed text.
// `what()` keeps the library's own wording where the windows print it on standard output;
// `plain` is what a person reads ("cannot open notes.txt for reading"), without library names.
class FileError : public CryptoPP::Exception {
public:
    FileError(const std::string& text, int systemError, std::string plain = {})
        : CryptoPP::Exception(IO_ERROR, text), systemError_(systemError), plain_(std::move(plain)) {}

    int SystemError() const { return systemError_; }
    std::string Reason() const;
    // The plain text followed by the reason, when there is one.
    std::string ForPeople() const;

private:
    int systemError_;
    std::string plain_;
};

// The two failures of reading a file, worded once: what() in the library's words that the
// windows print on standard output, ForPeople() in plain ones ("cannot read notes.txt: ...").
// A library prefix such as "FileStore:" never reaches a person.
FileError OpenForReadingError(const std::filesystem::path& path, int systemError);
FileError ReadingError(const std::filesystem::path& path, int systemError);

}  // namespace lockwarden
