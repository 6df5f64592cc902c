/*
 * Unit tests for the category list, the entry search and sort, and the password generator, each
 * driving the public functions with small inputs. The category tests write a file in a TempDir and
 * load it. They hold a PasswordFilesLock on that directory while UpdateCategory rewrites the file.
 * The search tests build rows through Row and compare the returned row indices. The generator test
 * checks the character table, the cycle of lengths and generated passwords against that table.
 */
#include "passwords/PasswordCategories.h"
#include "passwords/PasswordDatabase.h"
#include "passwords/PasswordGenerator.h"
#include "passwords/PasswordSearch.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace lockwarden {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;
using Texts = std::vector<std::string>;

// The file mixes CRLF and LF endings and has a blank line; comboItems keeps the second "Web" while
// list drops it, and neither keeps the blank line or the 51-character line.
TEST(PasswordCategories, LoadKeepsLinesOfOneToFiftyCharacters) {
    TempDir dir;
    const std::string fifty(50, 'c');
    // 50 characters of two bytes each still count as 50.
    std::string umlauts;
    // The string grows to 100 bytes, which must still pass the 50-character limit.
    for (int i = 0; i < 50; ++i) umlauts += "\xC3\xBC";
    // The final "last" has no line ending and is still read.
    WriteFile(dir / "cat.ini", "Web\r\n\r\nBank\r\n" + fifty + "\r\n" + fifty + "x\r\nWeb\r\n" +
                                   umlauts + "\nlast");
    const LoadedCategories loaded = LoadCategories(dir / "cat.ini");
    EXPECT_EQ(loaded.comboItems, (Texts{"Web", "Bank", fifty, "Web", umlauts, "last"}));
    EXPECT_EQ(loaded.list, (Texts{"Web", "Bank", fifty, umlauts, "last"}));

    // A missing file gives an empty list rather than an error.
    EXPECT_TRUE(LoadCategories(dir / "missing.ini").list.empty());
}

// UpdateCategory returns whether the list changed, yet it rewrites the file even when it did not,
// as the first call shows.
TEST(PasswordCategories, UpdateSortsAndRewritesTheFile) {
    TempDir dir;
    const fs::path file = dir / "cat.ini";
    WriteFile(file, "Web\r\nBank\r\nWeb\r\n" + std::string(51, 'x') + "\r\n");
    Texts list = LoadCategories(file).list;
    // The lock is taken on the directory before any update and leaves the passwords_manager.lock
    // file checked at the end.
    const PasswordFilesLock lock(dir.path());

    // Unchanged, yet the duplicate and the over-long line leave the file.
    EXPECT_FALSE(UpdateCategory(lock, list, file, "Web", true));
    EXPECT_EQ(ReadFile(file), "Bank\r\nWeb\r\n");

    EXPECT_TRUE(UpdateCategory(lock, list, file, "bank", true));  // byte order: capitals first
    EXPECT_TRUE(UpdateCategory(lock, list, file, "Alpha", true));
    // Trace: "Alpha" < "Bank" < "Web" < "bank", since the byte of every capital letter is below
    // that of every lowercase one.
    EXPECT_EQ(list, (Texts{"Alpha", "Bank", "Web", "bank"}));
    EXPECT_EQ(ReadFile(file), "Alpha\r\nBank\r\nWeb\r\nbank\r\n");

    // Removing with false returns true only while the name is present; the second removal returns
    // false and leaves the file unchanged.
    EXPECT_TRUE(UpdateCategory(lock, list, file, "Bank", false));
    EXPECT_FALSE(UpdateCategory(lock, list, file, "Bank", false));
    EXPECT_EQ(ReadFile(file), "Alpha\r\nWeb\r\nbank\r\n");
    // After every write only the category file and the lock file remain in the directory.
    EXPECT_EQ(dir.Entries(), (Texts{"cat.ini", "passwords_manager.lock"}));
}

// A list loaded before another program added a category (the entry dialog stays open while a
// script runs `passwords add`) does not take that category away when it is written.
TEST(PasswordCategories, UpdateKeepsWhatAnotherProgramAddedMeanwhile) {
    TempDir dir;
    const fs::path file = dir / "cat.ini";
    WriteFile(file, "Web\r\n");
    Texts list = LoadCategories(file).list;
    WriteFile(file, "Bank\r\nWeb\r\n");
    const PasswordFilesLock lock(dir.path());
    // The result merges the file's current contents with the new name, so "Bank", written after
    // the list was loaded, survives in both the file and the returned list.
    EXPECT_TRUE(UpdateCategory(lock, list, file, "Mail", true));
    EXPECT_EQ(ReadFile(file), "Bank\r\nMail\r\nWeb\r\n");
    EXPECT_EQ(list, (Texts{"Bank", "Mail", "Web"}));
}

// Row fills only the fields array, in field order, leaving every other member of PasswordEntry at
// its default.
PasswordEntry Row(std::array<std::string, kEntryFieldCount> fields) {
    PasswordEntry entry;
    entry.fields = std::move(fields);
    return entry;
}

TEST(PasswordSearch, IgnoresCaseAndHonoursTheColumn) {
    const PasswordEntries rows{
        Row({"alice", "secret", "alice@mail.org", "https://bank.example", "Bank", ""}),
        Row({"Bob", "hunter2", "", "", "Web", "Met at the BANK"}),
        Row({"jürgen", "", "", "", "", "Ελλάδα"}),
        Row({"", "", "", "", "", ""}),
    };
    struct Case {
        std::string text;
        int column;
        std::vector<std::size_t> rows;
    };
    // Each case lists the matching row indices in order. "ΕΛΛΆΔΑ" must match "Ελλάδα", including
    // the accented letter. "o" in the username column matches only "Bob", and the all-empty row
    // never matches.
    const Case cases[] = {
        {"BANK", kAllColumns, {0, 1}},
        {"bank", kEntryCategory, {0}},
        {"bank", kEntryNotes, {1}},
        {"JÜRGEN", kAllColumns, {2}},
        {"ΕΛΛΆΔΑ", kAllColumns, {2}},
        {"ΕΛΛ", kEntryNotes, {2}},
        {"zzz", kAllColumns, {}},
        {"o", kEntryUsername, {1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(SearchEntries(rows, c.text, c.column), c.rows);
    }
}

TEST(PasswordSearch, FoldsLatinGreekAndCyrillicCapitals) {
    // A sign such as × has no case and stays as it is, while Ÿ folds to ÿ.
    EXPECT_EQ(FoldCase("ABC xyz ÀÉÖ × Ÿ ŁŽ ΣΩ ЖЁ"), "abc xyz àéö × ÿ łž σω жё");
    // Bytes that are not UTF-8 (a code-page database) pass through.
    EXPECT_EQ(FoldCase("\xC9T\xE9"), "\xC9t\xE9");
}

// Ascending by username gives A, a, b, C, so the passwords read "2314"; A and a tie when case is
// ignored and keep their earlier order. Descending gives C, b, A, a, which reads "4123", with the
// tie still in order.
TEST(PasswordSearch, SortIgnoresCaseAndKeepsTiesInOrder) {
    PasswordEntries rows{Row({"b", "1", "", "", "", ""}), Row({"A", "2", "", "", "", ""}),
                         Row({"a", "3", "", "", "", ""}), Row({"C", "4", "", "", "", ""})};
    const auto passwords = [&] {
        std::string order;
        for (const auto& r : rows) order += r.fields[kEntryPassword];
        return order;
    };
    SortEntries(rows, kEntryUsername, true);
    EXPECT_EQ(passwords(), "2314");
    SortEntries(rows, kEntryUsername, false);
    EXPECT_EQ(passwords(), "4123");
    // Case is ignored, so 'a' against 'b' in the last place decides.
    EXPECT_LT(CompareIgnoringCase("Zeta", "zetb"), 0);
    // Only the first 259 characters count.
    EXPECT_EQ(CompareIgnoringCase(std::string(259, 'a') + "x", std::string(259, 'A') + "y"), 0);
}

TEST(PasswordGenerator, TableLengthsAndCharacters) {
    const std::string_view table = GeneratorTable();
    ASSERT_EQ(table.size(), 256u);
    EXPECT_EQ(std::count(table.begin(), table.end(), 'a'), 5);  // 3 + 1 + the 26-letter tail
    EXPECT_EQ(std::count(table.begin(), table.end(), 'l'), 1);
    EXPECT_EQ(std::count(table.begin(), table.end(), 'I'), 1);
    EXPECT_EQ(std::count(table.begin(), table.end(), '9'), 4);
    EXPECT_EQ(std::count(table.begin(), table.end(), 'o'), 0);
    EXPECT_EQ(std::count(table.begin(), table.end(), '0'), 0);

    std::vector<int> lengths{kFirstGeneratedLength};
    // Starting at kFirstGeneratedLength, 24 steps are taken; the 23rd length is 30 and the next is
    // 8, so the cycle wraps from 30 back to 8.
    for (int i = 0; i < 24; ++i) lengths.push_back(NextGeneratedLength(lengths.back()));
    EXPECT_EQ(lengths[22], 30);
    EXPECT_EQ(lengths[23], 8);

    // Both ends of the cycle must give exactly that many characters, each of them present in the
    // table.
    for (const int length : {8, 30}) {
        const std::string password = GeneratePassword(length);
        EXPECT_EQ(password.size(), static_cast<std::size_t>(length));
        EXPECT_TRUE(std::all_of(password.begin(), password.end(), [&](char c) {
            return table.find(c) != std::string_view::npos;
        }));
    }
    // Two calls of the same length must give different passwords.
    EXPECT_NE(GeneratePassword(30), GeneratePassword(30));
}

}  // namespace
}  // namespace lockwarden
