// A self-decrypting executable is a file anyone can hand over: its trailer, offsets and stored
// name are the sender's. Whatever they say, the payload lands in the folder asked for, under a
// plain name, or nothing is written at all.

#include "FuzzSupport.h"
#include "cipher/AppendedFile.h"

#include <unistd.h>

using namespace lockwarden;
using namespace lockwarden::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ScratchFolder scratch;
    const auto container = scratch.Write("container", AsText(data, size));
    const std::filesystem::path out = scratch.Path() / "out";
    std::filesystem::create_directory(out);

    const bool trailer = HasAppendedFile(container);

    // Into an explicit destination.
    std::string storedName;
    const int toFile = ExtractAppendedFile(container, out / "payload", &storedName);
    if (toFile == kExtractDone) {
        FUZZ_CHECK(trailer);
        FUZZ_CHECK(std::filesystem::is_regular_file(out / "payload"));
        FUZZ_CHECK(std::filesystem::file_size(out / "payload") < size);
        std::filesystem::remove(out / "payload");
    } else {
        FUZZ_CHECK(toFile == kExtractNoTrailer || toFile == kExtractBadOffset);
        // A file shorter than the 11-byte trailer is no container even when it ends in the
        // 7-byte magic that HasAppendedFile looks at.
        FUZZ_CHECK(toFile != kExtractNoTrailer || !trailer || size < 11);
    }
    FUZZ_CHECK(scratch.Entries() == (std::set<std::string>{"container", "out"}));

    // Under the stored name in the current folder, as the self-decrypting program does.
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(out);
    std::string name;
    const int byName = ExtractAppendedFile(container, std::nullopt, &name);
    std::filesystem::current_path(previous);
    const auto entries = scratch.Entries();
    if (byName == kExtractDone) {
        FUZZ_CHECK(IsPlainBaseName(name));
        FUZZ_CHECK(entries == (std::set<std::string>{"container", "out", "out/" + name}));
    } else {
        FUZZ_CHECK(entries == (std::set<std::string>{"container", "out"}));
    }
    return 0;
}
