// A decrypted archive is unpacked into Downloads: entry names, links and sizes are the
// sender's. Nothing may be written outside the target folder, and no link may be made.

#include "FuzzSupport.h"
#include "unzip/Unzip.h"

using namespace lockwarden;
using namespace lockwarden::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ScratchFolder scratch;
    const auto archive = scratch.Write("archive.zip", AsText(data, size));
    const auto target = scratch.Path() / "target";
    std::filesystem::create_directory(target);

    UnzipReport report;
    const bool done = ExtractZip(archive, target, &report);

    std::size_t files = 0;
    for (const std::string& entry : scratch.Entries()) {
        if (entry == "archive.zip" || entry == "target") continue;
        FUZZ_CHECK(entry.starts_with("target/"));
        const auto status = std::filesystem::symlink_status(scratch.Path() / entry);
        FUZZ_CHECK(status.type() == std::filesystem::file_type::regular ||
                   status.type() == std::filesystem::file_type::directory);
        if (status.type() == std::filesystem::file_type::regular) ++files;
    }
    FUZZ_CHECK(ReadAll(archive) == AsText(data, size));
    // An entry written twice counts twice but leaves one file.
    FUZZ_CHECK(files <= report.written);
    FUZZ_CHECK(done || report.written == 0 || files > 0);
    return 0;
}
