#include "TestSupport.h"
#include "platform/AtomicFile.h"
#include "platform/AtomicFileSink.h"

#include <gtest/gtest.h>

namespace lockwarden {
namespace {

namespace fs = std::filesystem;

// Whatever the buffer and however the pieces fall against it (smaller, across its end, larger
// than all of it with something gathered or with nothing gathered), the file holds the pieces
// in order once the message ends.
TEST(AtomicFileSink, PiecesReachTheFileInOrder) {
    test::TempDir dir;
    const std::vector<std::size_t> pieces = {3, 5, 0, 4096, 1, 9000, 2, 4093, 4096, 7};
    for (const std::size_t bufferSize : {std::size_t{0}, std::size_t{7}, std::size_t{4096}}) {
        SCOPED_TRACE(bufferSize);
        const fs::path target = dir / ("out" + std::to_string(bufferSize));
        const std::string all = test::PatternBytes(30000);
        std::string expected;
        {
            AtomicFile file(target, AtomicFile::Flush::No);
            AtomicFileSink sink(file, bufferSize);
            std::size_t at = 0;
            for (const std::size_t piece : pieces) {
                sink.Put(reinterpret_cast<const CryptoPP::byte*>(all.data() + at), piece);
                expected.append(all, at, piece);
                at += piece;
            }
            sink.MessageEnd();
            file.Commit();
        }
        EXPECT_EQ(test::ReadFile(target), expected);
    }
}

// A caller that does not end the message writes what is gathered with a hard flush.
TEST(AtomicFileSink, HardFlushWritesWhatIsGathered) {
    test::TempDir dir;
    {
        AtomicFile file(dir / "out", AtomicFile::Flush::No);
        AtomicFileSink sink(file, 1024);
        sink.Put(reinterpret_cast<const CryptoPP::byte*>("gathered"), 8);
        sink.Flush(true);
        file.Commit();
    }
    EXPECT_EQ(test::ReadFile(dir / "out"), "gathered");
}

}  // namespace
}  // namespace lockwarden
