// What a script hands the command-line tool as a password: a password file's first line, read
// a byte at a time. Whatever the file holds, the password is its first line (without "\r\n"),
// cut to 55 characters, or it is refused for being shorter than 5.

#include "FuzzSupport.h"
#include "platform/Password.h"
#include "cli/CliSupport.h"
#include "platform/FileError.h"
#include "platform/Secret.h"
#include "platform/Terminal.h"
#include "platform/Utf8.h"

#include <fcntl.h>
#include <unistd.h>

using namespace lockwarden;
using namespace lockwarden::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = AsText(data, size);
    std::string_view firstLine = bytes.substr(0, bytes.find('\n'));
    if (firstLine.ends_with('\r')) firstLine.remove_suffix(1);

    ScratchFolder scratch;
    const auto file = scratch.Write("password", bytes);

    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    FUZZ_CHECK(fd >= 0);
    std::string line;
    const bool read = ReadLine(fd, line);
    ::close(fd);
    FUZZ_CHECK(read);
    FUZZ_CHECK(line == firstLine);

    PasswordSource source;
    source.file = file;
    WipedString password;
    try {
        ReadPassword(source, PasswordPrompt::Once, password);
    } catch (const CliError& e) {
        FUZZ_CHECK(e.Code() == kExitUsage);
        FUZZ_CHECK(CountCharacters(firstLine) < kPasswordMinimumCharacters);
        return 0;
    }
    FUZZ_CHECK(CountCharacters(firstLine) >= kPasswordMinimumCharacters);
    FUZZ_CHECK(firstLine.starts_with(password.get()));
    FUZZ_CHECK(password.get() == FirstCharacters(firstLine, kPasswordUsedCharacters));
    return 0;
}
