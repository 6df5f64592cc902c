#include "platform/Terminal.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace lockwarden {
namespace {

// What every block held when it was given back: the test looks for the secret in freed memory.
std::vector<std::string>& FreedBlocks() {
    static std::vector<std::string> blocks;
    return blocks;
}

template <typename T>
struct RecordingAllocator {
    using value_type = T;
    RecordingAllocator() = default;
    template <typename U>
    RecordingAllocator(const RecordingAllocator<U>&) {}
    T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
    void deallocate(T* p, std::size_t n) {
        FreedBlocks().emplace_back(reinterpret_cast<const char*>(p), n * sizeof(T));
        std::allocator<T>{}.deallocate(p, n);
    }
    bool operator==(const RecordingAllocator&) const = default;
};

using RecordedString = std::basic_string<char, std::char_traits<char>, RecordingAllocator<char>>;

constexpr char kSecret[] = "correct horse battery staple, longer than any inline buffer";

bool HoldsSecret(const std::string& block) {
    return block.find(std::string(kSecret).substr(0, 16)) != std::string::npos;
}

TEST(ReserveWiping, TheOldBlockIsWipedBeforeItIsFreed) {
    FreedBlocks().clear();
    {
        RecordedString secret(kSecret);
        ReserveWiping(secret, 4096);
        EXPECT_EQ(secret, kSecret);
        EXPECT_GE(secret.capacity(), 4096u);
        ASSERT_EQ(FreedBlocks().size(), 1u);
        EXPECT_FALSE(HoldsSecret(FreedBlocks()[0]));
        ReserveWiping(secret, 10);  // room enough: nothing moves
        EXPECT_EQ(FreedBlocks().size(), 1u);
    }
    // The string's own growth, for comparison, leaves the copy that the wipe exists to prevent:
    // the recorder does see it.
    FreedBlocks().clear();
    RecordedString plain(kSecret);
    plain.reserve(4096);
    ASSERT_EQ(FreedBlocks().size(), 1u);
    EXPECT_TRUE(HoldsSecret(FreedBlocks()[0]));
}

// A long password typed into a pipe arrives whole, whatever the number of moves it took.
TEST(ReadLine, LongLinesArriveWholeAndStopAtTheNewline) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const std::string longLine(5000, 'p');
    const std::string written = longLine + "\r\nnext line\n";
    ASSERT_EQ(::write(fds[1], written.data(), written.size()),
              static_cast<ssize_t>(written.size()));
    ::close(fds[1]);
    std::string line;
    ASSERT_TRUE(ReadLine(fds[0], line));
    EXPECT_EQ(line, longLine);
    std::string next;
    ASSERT_TRUE(ReadLine(fds[0], next));
    EXPECT_EQ(next, "next line");
    ::close(fds[0]);
}

}  // namespace
}  // namespace lockwarden
