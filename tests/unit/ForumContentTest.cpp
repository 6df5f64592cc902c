/*
 * Tests the forum text helpers, the forum encryption and the recent-forums list. A post must get
 * the exact English header (weekday, date, time, author) and its separators. The content budget
 * and its four-character counter are tested at their edges. Encrypted text must be upper-case hex
 * and must decrypt only with its own password. The recent-forums list is read from a file,
 * updated, and written back with CRLF line ends.
 */
#include "forums/ForumContent.h"
#include "forums/RecentForums.h"
#include "TestSupport.h"

#include <cryptopp/cryptlib.h>

#include <gtest/gtest.h>

namespace lockwarden::test {
namespace {

// Builds a local time from calendar fields; tm_isdst of -1 leaves daylight saving to mktime, which
// also normalises the struct.
std::tm LocalTime(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    t.tm_isdst = -1;
    std::mktime(&t);  // fills in the weekday
    return t;
}

TEST(ForumContent, PostHasTheEnglishHeaderAndItsSeparators) {
    const std::tm sunday = LocalTime(2026, 12, 6, 18, 2, 3);
    EXPECT_EQ(MakeForumPost("Ann", "hello", sunday),
              "Sunday  2026-12-06  18:02:03  [Ann]\r\n\r\nhello\r\n*****");
    const struct {
        std::tm time;
        const char* header;
    } cases[] = {
        {LocalTime(2026, 12, 7, 0, 0, 0), "Monday  2026-12-07  00:00:00"},
        {LocalTime(2027, 1, 1, 9, 5, 7), "Friday  2027-01-01  09:05:07"},
        {LocalTime(2024, 2, 29, 23, 59, 59), "Thursday  2024-02-29  23:59:59"},
        {LocalTime(2025, 9, 10, 12, 30, 0), "Wednesday  2025-09-10  12:30:00"},
    };
    for (const auto& c : cases) EXPECT_EQ(ForumPostHeader(c.time), c.header);
}

TEST(ForumContent, BudgetAndCounterAtTheirEdges) {
    std::string content;
    // The counter shows 3000 minus the content size, padded to four characters.
    EXPECT_EQ(ForumCounterText(content.size()), "3000");
    // A post of 100 characters is followed by a line break the budget does not count.
    ASSERT_TRUE(AppendForumPost(content, std::string(100, 'p')));
    EXPECT_EQ(content, std::string(100, 'p') + "\r\n");
    EXPECT_EQ(ForumCounterText(content.size()), "2898");

    content = std::string(100, 'c');
    EXPECT_EQ(ForumCounterText(content.size()), "2900");
    // Exactly 2999 with the content is accepted; one more byte is not and changes nothing.
    std::string full = content;
    // 100 + 2899 = 2999 is the largest total accepted; with the line break the content reaches
    // 3001, shown as -001.
    EXPECT_TRUE(AppendForumPost(full, std::string(2899, 'x')));
    EXPECT_EQ(full.size(), 3001u);
    EXPECT_EQ(ForumCounterText(full.size()), "-001");
    std::string refused = content;
    // 100 + 2900 = 3000 is refused and the content is left as it was.
    EXPECT_FALSE(AppendForumPost(refused, std::string(2900, 'x')));
    EXPECT_EQ(refused, content);
    EXPECT_EQ(ForumCounterText(3000), "0000");
    EXPECT_EQ(ForumCounterText(2902), "0098");
}

TEST(ForumContent, EncryptedForumDecryptsToTheSameBytesOnlyWithItsPassword) {
    const std::string content =
        MakeForumPost("Ann", "line one\r\nline two \xC3\xA9", LocalTime(2026, 12, 6, 18, 2, 3)) + "\r\n";
    const std::string datacry = EncryptForum(content, "group password");
    // The encrypted forum consists of upper-case hex digits only.
    EXPECT_EQ(datacry.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    EXPECT_EQ(DecryptForum(datacry, "group password"), content);
    // The service may hand the text back with line breaks in it.
    EXPECT_EQ(DecryptForum(datacry.substr(0, 10) + "\r\n" + datacry.substr(10), "group password"), content);
    // A wrong password or text that is not hex makes decryption throw a Crypto++ exception.
    EXPECT_THROW(DecryptForum(datacry, "other password"), CryptoPP::Exception);
    EXPECT_THROW(DecryptForum("not a forum", "group password"), CryptoPP::Exception);
}

TEST(RecentForums, ReadsValidLinesOnceAndWritesThemSorted) {
    TempDir folder;
    const auto file = folder / kRecentForumsFile;
    WriteFile(file, "zeta\r\nalpha\r\n\r\nalpha\r\n" + std::string(33, 'l') + "\r\n" +
                        std::string(32, 'k') + "\nwith space\r\n");
    const std::vector<std::string> read = ReadRecentForums(file);
    // Reading drops the empty line, the repeated alpha and the 33-character name, keeps the
    // 32-character one and also splits on a bare LF.
    EXPECT_EQ(read, (std::vector<std::string>{"zeta", "alpha", std::string(32, 'k'), "with space"}));

    std::vector<std::string> names = read;
    // false adds a name and true removes one; removing an absent name changes nothing.
    UpdateRecentForums(names, "Beta", false);
    UpdateRecentForums(names, "zeta", true);
    UpdateRecentForums(names, "alpha", false);  // already there
    UpdateRecentForums(names, "missing", true);
    // The list comes out in byte order, so "Beta" sorts before "alpha".
    EXPECT_EQ(names, (std::vector<std::string>{"Beta", "alpha", std::string(32, 'k'), "with space"}));
    ASSERT_TRUE(WriteRecentForums(file, names));
    EXPECT_EQ(ReadFile(file), "Beta\r\nalpha\r\n" + std::string(32, 'k') + "\r\nwith space\r\n");

    EXPECT_TRUE(ReadRecentForums(folder / "none.ini").empty());
    // Writing into a missing folder fails and creates nothing, as the entry listing shows.
    EXPECT_FALSE(WriteRecentForums(folder / "no-folder" / kRecentForumsFile, names));
    EXPECT_EQ(folder.Entries(), std::vector<std::string>{kRecentForumsFile});
}

}  // namespace
}  // namespace lockwarden::test
