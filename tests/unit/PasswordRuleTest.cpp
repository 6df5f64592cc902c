// The one password rule of every window, the command line and the self-decrypting program,
// and the progress throttle every progress display goes through.

#include "platform/Password.h"
#include "platform/Progress.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace lockwarden::test {
namespace {

// Both length refusals share one title and differ only in the bound their text names, 5 or 56.
const PasswordRefusal kTooShort{"Password length", "Password length should be at least 5 characters."};
const PasswordRefusal kTooLong{"Password length", "Password length should be maximum 56 characters."};

// With the default rule, the cases below show a minimum of 5 characters and no maximum.
std::optional<PasswordRefusal> Check(const std::string& password, const PasswordRule& rule = {}) {
    return CheckPassword(password, rule);
}

void ExpectRefusal(const std::optional<PasswordRefusal>& got,
                   const std::optional<PasswordRefusal>& want) {
    // When presence differs, the test stops and prints the refusal's text, or "taken" when the
    // password was accepted.
    ASSERT_EQ(got.has_value(), want.has_value()) << (got ? got->text : "taken");
    // When a refusal is expected, its title and its text must both match.
    if (want) {
        EXPECT_EQ(got->title, want->title);
        EXPECT_EQ(got->text, want->text);
    }
}

// "abcd" has 4 characters, below 5, and is refused; 200 characters pass because the default rule
// sets no maximum.
TEST(PasswordRuleTest, LengthCountsCharactersNotBytes) {
    struct Case {
        std::string password;
        std::optional<PasswordRefusal> refusal;
    };
    const std::vector<Case> cases = {
        {"", kTooShort},
        {"abcd", kTooShort},
        {"abcde", std::nullopt},
        // Four characters of two bytes each are still four characters.
        {"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", kTooShort},
        {"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", std::nullopt},
        {std::string(200, 'x'), std::nullopt},  // no maximum unless the place has one
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.password);
        ExpectRefusal(Check(c.password), c.refusal);
    }
}

// A whenEmpty wording answers an empty password first. Length is checked before the match, so
// "abc" against "xyz" is too short rather than different. The wording chooses the second line of a
// mismatch: field names, field names with a full stop, or nothing on the terminal.
TEST(PasswordRuleTest, TheRefusalsComeInTheDesignedOrder) {
    const std::string emptyText = "Please enter the password to encrypt forum content.";
    struct Case {
        const char* what;
        std::string password;
        PasswordRule rule;
        std::optional<PasswordRefusal> refusal;
    };
    // Verify is compared byte for byte, so a trailing space differs. lengthPreface goes before the
    // length text, joined by CRLF. With minimumCharacters of 0 an empty password passes, yet the
    // copies must still match.
    const std::vector<Case> cases = {
        {"empty, worded by the place", "", {.whenEmpty = emptyText},
         PasswordRefusal{"Password is required", emptyText}},
        {"empty without a wording is too short", "", {}, kTooShort},
        {"too short before different", "abc", {.verify = "xyz"}, kTooShort},
        {"different, window fields",
         "abcde",
         {.verify = "abcdX"},
         PasswordRefusal{"Passwords don't match",
                         "The two passwords don't match.\r\nFields Password and Verify"}},
        {"different, with the full stop of some designs",
         "abcde",
         {.verify = "abcdX", .wording = VerifyWording::FieldsWithStop},
         PasswordRefusal{"Passwords don't match",
                         "The two passwords don't match.\r\nFields Password and Verify."}},
        {"different, on the terminal",
         "abcde",
         {.verify = "abcdX", .wording = VerifyWording::Terminal},
         PasswordRefusal{"Passwords don't match", "The two passwords don't match."}},
        {"the same", "abcde", {.verify = "abcde"}, std::nullopt},
        {"compared byte for byte", "abcde", {.verify = "abcde "},
         PasswordRefusal{"Passwords don't match",
                         "The two passwords don't match.\r\nFields Password and Verify"}},
        {"a preface names the password",
         "abc",
         {.lengthPreface = "Please enter the password of the selected Private key."},
         PasswordRefusal{"Password length",
                         "Please enter the password of the selected Private key.\r\nPassword "
                         "length should be at least 5 characters."}},
        {"more than the self-decrypting program's field takes", std::string(57, 'x'),
         {.maximumCharacters = 56}, kTooLong},
        {"56 is the field's limit", std::string(56, 'x'), {.maximumCharacters = 56}, std::nullopt},
        {"a stored entry takes any length", "", {.verify = "", .minimumCharacters = 0},
         std::nullopt},
        {"but its copies must agree", "a", {.verify = "b", .wording = VerifyWording::FieldsWithStop,
                                            .minimumCharacters = 0},
         PasswordRefusal{"Passwords don't match",
                         "The two passwords don't match.\r\nFields Password and Verify."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ExpectRefusal(Check(c.password, c.rule), c.refusal);
    }
}

// Moved is true only when done has advanced by at least a thousandth of total since the last value
// shown.
TEST(ProgressThrottleTest, OnlyAMovedThousandthIsShown) {
    struct Step {
        std::uint64_t done, total;
        bool shown;
    };
    // Trace with total 10000, where a thousandth is 10: 0 is shown, 5 is not, 10 is, 19 is only 9
    // past 10, then 10000 is shown, and 20000 counts as 10000, which was already shown.
    const std::vector<Step> steps = {
        {0, 10000, true},   {5, 10000, false},    {10, 10000, true},  {19, 10000, false},
        {10000, 10000, true}, {20000, 10000, false},  // past the end counts as the end
    };
    // One throttle serves every step, because it remembers the last position shown.
    ProgressThrottle throttle;
    for (const Step& s : steps) {
        SCOPED_TRACE(std::to_string(s.done));
        EXPECT_EQ(throttle.Moved(s.done, s.total), s.shown);
    }
    // An input without a size is shown once; a huge one is still counted in thousandths.
    ProgressThrottle unsized;
    // With a total of 0, the first call shows and every later call does not.
    EXPECT_TRUE(unsized.Moved(100, 0));
    EXPECT_FALSE(unsized.Moved(200, 0));
    ProgressThrottle huge;
    const std::uint64_t total = 1ULL << 60;
    EXPECT_TRUE(huge.Moved(0, total));
    // With total 2^60, total/2000 is half a thousandth and stays hidden, while total/1000 + 1
    // passes the mark.
    EXPECT_FALSE(huge.Moved(total / 2000, total));
    EXPECT_TRUE(huge.Moved(total / 1000 + 1, total));
    EXPECT_TRUE(huge.Moved(total, total));
}

}  // namespace
}  // namespace lockwarden::test
