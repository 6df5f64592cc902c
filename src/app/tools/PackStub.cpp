// Build step: appends the decryption program to the freshly linked main program, in the
// container that the main program checks for at start and copies out for every self-decrypting
// executable it makes.
//
//   lockwarden-pack HOST STUB

#include "cipher/AppendedFile.h"

#include <filesystem>
#include <iostream>
#include <system_error>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: lockwarden-pack HOST STUB\n";
        return 2;
    }
    const std::filesystem::path host = argv[1];
    const std::filesystem::path stub = argv[2];
    // The name under which the main program has always carried its decryption program.
    const int result = lockwarden::AppendFileWithTrailer(host, stub, std::filesystem::path("Utility.exe"));
    if (result == lockwarden::kAppendDone) {
        return 0;
    }
    std::cerr << "lockwarden-pack: cannot append " << stub << " to " << host << " (result "
              << result << ")\n";
    // Removing the host makes the next build link it afresh instead of keeping a program
    // without its decryption program, or with an old one.
    std::error_code error;
    std::filesystem::remove(host, error);
    return 1;
}
