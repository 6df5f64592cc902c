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

// Whatever a name or a peer's line holds is shown, never obeyed by the terminal.
TEST(EscapeForTerminal, ControlsOfEveryKindAreShownLettersPass) {
    struct Case {
        std::string in;
        std::string oneLine;  // LineBreaks::Escape
        std::string lines;    // LineBreaks::Keep
    };
    const std::vector<Case> cases = {
        {"plain name.txt", "plain name.txt", "plain name.txt"},
        {"a\nb", "a\\nb", "a\nb"},
        {"a\r\nb", "a\\r\\nb", "a\nb"},
        // A lone carriage return would write over the start of the line.
        {"safe\rEVIL", "safe\\rEVIL", "safe\\rEVIL"},
        {"\t\x1b[31m\x07\x7f", "\\t\\x1b[31m\\x07\\x7f", "\\t\\x1b[31m\\x07\\x7f"},
        {std::string("nul\0end", 7), "nul\\x00end", "nul\\x00end"},
        // C1 controls in UTF-8: U+009B is a CSI to terminals that obey 8-bit controls.
        {"\xc2\x9b" "31m \xc2\x80 \xc2\x9f", "\\u009b31m \\u0080 \\u009f",
         "\\u009b31m \\u0080 \\u009f"},
        // Bidirectional controls turn the rest of the line around ("gpj.exe" read backwards).
        {"photo\xe2\x80\xaegpj.exe", "photo\\u202egpj.exe", "photo\\u202egpj.exe"},
        {"\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad \xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9",
         "\\u202a\\u202b\\u202c\\u202d \\u2066\\u2067\\u2068\\u2069",
         "\\u202a\\u202b\\u202c\\u202d \\u2066\\u2067\\u2068\\u2069"},
        {"\xe2\x80\x8e\xe2\x80\x8f\xd8\x9c", "\\u200e\\u200f\\u061c", "\\u200e\\u200f\\u061c"},
        // Line and paragraph separators end a line in some terminals and viewers.
        {"a\xe2\x80\xa8" "b\xe2\x80\xa9", "a\\u2028b\\u2029", "a\\u2028b\\u2029"},
        // Letters of other scripts, and characters beside the controls, pass as they are.
        {"J\xc3\xbcrgen \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x94\x91 \xc2\xa0\xe2\x80\xaf",
         "J\xc3\xbcrgen \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x94\x91 \xc2\xa0\xe2\x80\xaf",
         "J\xc3\xbcrgen \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x94\x91 \xc2\xa0\xe2\x80\xaf"},
        // Bytes that are not UTF-8: a raw 0x9B is a CSI in an 8-bit terminal; overlong forms,
        // surrogates, stray continuation bytes and cut sequences are shown byte by byte.
        {"\x9b" "2J", "\\x9b2J", "\\x9b2J"},
        {"\xc0\x8a \xed\xa0\x80 \x80 \xe2\x80", "\\xc0\\x8a \\xed\\xa0\\x80 \\x80 \\xe2\\x80",
         "\\xc0\\x8a \\xed\\xa0\\x80 \\x80 \\xe2\\x80"},
        {"\xe9t\xe9", "\\xe9t\\xe9", "\\xe9t\\xe9"},
        {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80", "\\xf4\\x90\\x80\\x80"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(EscapeForTerminal(c.in), c.oneLine);
        EXPECT_EQ(EscapeForTerminal(c.in, LineBreaks::Keep), c.lines);
    }
}

}  // namespace
}  // namespace lockwarden
