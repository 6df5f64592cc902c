#pragma once

#include <cryptopp/cryptlib.h>

#include <string>

namespace lockwarden {

// A file could not be opened, read or written. It is a Crypto++ exception of the I/O kind so
// that callers treat it like the library's own file errors; `Reason()` keeps the system's
// explanation (errno) for callers that show more than the fixed text.
class FileError : public CryptoPP::Exception {
public:
    FileError(const std::string& text, int systemError)
        : CryptoPP::Exception(IO_ERROR, text), systemError_(systemError) {}

    int SystemError() const { return systemError_; }
    std::string Reason() const;

private:
    int systemError_;
};

}  // namespace lockwarden
