/*
 * Tests for the password-strength estimate and for the audit of stored entries.
 * EstimatePasswordQuality turns a password, optionally with context words from
 * PasswordContextOfFile, into a score, a log10 guess count and a weakness phrase. Summary and Weak
 * present these results. AuditPasswords returns one record per entry, flagging weak and reused
 * passwords with a weakness phrase.
 */
#include "quality/PasswordQuality.h"

#include "passwords/PasswordAudit.h"

#include <gtest/gtest.h>

namespace lockwarden {
namespace {

// A password, the inclusive range its score must fall in, and the summary it must produce.
struct QualityCase {
    const char* password;
    int minScore;
    int maxScore;
    const char* summary;  // nullptr: not checked
};

// The passwords people pick and what the estimate must make of them.
TEST(PasswordQuality, ScoresCommonAndStrongPasswords) {
    // For example, "Summer2024" must score exactly 1. The empty password scores 0 with the bare
    // summary "Weak", while every other weak summary is "Weak: " followed by the weakness phrase.
    const QualityCase cases[] = {
        {"password1", 0, 0, "Weak: a common word with a digit"},
        {"qwerty123", 0, 0, "Weak: a common word with a sequence like 123"},
        {"Summer2024", 1, 1, "Weak: a common word with a date"},
        {"letmein!!", 0, 0, "Weak: a common word with symbols"},
        {"zzzzzzzzzz", 0, 1, "Weak: repeated characters"},
        {"qwertyuiop", 0, 1, nullptr},
        {"x7#Q", 0, 2, "Weak: too short"},
        {"correct horse battery staple orbit", 4, 4, "Strong"},
        {"kX9#mP2$vL7qR4wZ", 4, 4, "Strong"},
        {"", 0, 0, "Weak"},
    };
    for (const QualityCase& c : cases) {
        SCOPED_TRACE(c.password);
        const PasswordQuality quality = EstimatePasswordQuality(c.password);
        EXPECT_GE(quality.score, c.minScore);
        EXPECT_LE(quality.score, c.maxScore);
        // Weak is expected exactly when the top of the range lies below kWeakPasswordScoreBelow,
        // so each range must sit wholly on one side of that threshold.
        EXPECT_EQ(quality.Weak(), c.maxScore < kWeakPasswordScoreBelow);
        if (c.summary != nullptr) {
            EXPECT_EQ(quality.Summary(), c.summary);
        }
        // The summary never repeats the password.
        if (*c.password != '\0') {
            EXPECT_EQ(quality.Summary().find(c.password), std::string::npos);
        }
    }
}

TEST(PasswordQuality, GuessesGrowWithScore) {
    const PasswordQuality weak = EstimatePasswordQuality("Summer2024");
    const PasswordQuality strong = EstimatePasswordQuality("kX9#mP2$vL7qR4wZ");
    // Score and guess count must agree: "Summer2024" at score 1 lies between 10^3 and 10^6
    // guesses, while the random 16-character string needs more than 10^10.
    EXPECT_GT(weak.log10Guesses, 3.0);
    EXPECT_LT(weak.log10Guesses, 6.0);
    EXPECT_GT(strong.log10Guesses, 10.0);
}

// A password made of the program's or the file's name is guessed first, although no dictionary
// holds the word.
TEST(PasswordQuality, NamesOfProgramAndFileAreGuessable) {
    const PasswordQuality program = EstimatePasswordQuality("Lockwarden2024");
    EXPECT_TRUE(program.Weak());
    // The phrase names a name used here, not a common word.
    EXPECT_EQ(program.weakness, "a name used here with a date");

    const char* password = "Quarterly-Bilanzen";
    const PasswordQuality alone = EstimatePasswordQuality(password);
    const PasswordQuality named =
        EstimatePasswordQuality(password, PasswordContextOfFile("/tmp/quarterly-bilanzen.ods"));
    // With the file's name as context, the same password must need more than a thousand times
    // fewer guesses, which is three steps in log10.
    EXPECT_LT(named.log10Guesses, alone.log10Guesses - 3);
    EXPECT_TRUE(named.Weak());
}

TEST(PasswordQuality, FileContextWords) {
    // The directory is dropped; the whole name, the name without its extension, and each piece
    // split at '-', space and '.' follow in that order.
    EXPECT_EQ(PasswordContextOfFile("dir/tax-report 2024.pdf"),
              (std::vector<std::string>{"tax-report 2024.pdf", "tax-report 2024", "tax", "report",
                                        "2024", "pdf"}));
    // "a.b" yields only itself; neither the stem "a" nor the one-letter pieces appear.
    EXPECT_EQ(PasswordContextOfFile("a.b"), std::vector<std::string>{"a.b"});
}

// Embedded NULs and very long inputs are estimated without reading past what was given.
TEST(PasswordQuality, OddInputs) {
    // The explicit length 26 keeps the NUL and the random-looking tail after it, and the whole
    // must still be weak.
    EXPECT_TRUE(EstimatePasswordQuality(std::string("pass\0word-kX9#mP2$vL7qR4wZ", 26)).Weak());
    EXPECT_TRUE(EstimatePasswordQuality(std::string(10000, 'z')).Weak());
    // Cyrillic and accented Latin letters must lift the score to at least 3.
    const PasswordQuality accents = EstimatePasswordQuality("пароль-größe-été-ñandú-2024!");
    EXPECT_GE(accents.score, 3);
}

PasswordEntry WithPassword(const char* user, const char* password) {
    PasswordEntry entry;
    entry.fields[kEntryUsername] = user;
    entry.fields[kEntryPassword] = password;
    return entry;
}

// Anna and carol share a password, so both are reused, though neither is weak. Bob's common word
// is weak. The two empty passwords are neither weak nor reused. "Gustavsson!1", which holds its
// entry's user name, is weak.
TEST(PasswordAudit, MarksWeakAndReusedEntries) {
    PasswordEntries entries;
    entries.push_back(WithPassword("anna", "kX9#mP2$vL7qR4wZ"));
    entries.push_back(WithPassword("bob", "password1"));
    entries.push_back(WithPassword("carol", "kX9#mP2$vL7qR4wZ"));
    entries.push_back(WithPassword("dave", ""));
    entries.push_back(WithPassword("erin", ""));
    entries.push_back(WithPassword("gustavsson", "Gustavsson!1"));
    entries.push_back(WithPassword("frank", "correct horse battery staple orbit"));
    const std::vector<EntryPasswordAudit> audits = AuditPasswords(entries);
    ASSERT_EQ(audits.size(), entries.size());
    const bool weak[] = {false, true, false, false, false, true, false};
    const bool reused[] = {true, false, true, false, false, false, false};
    for (std::size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(audits[i].weak, weak[i]);
        EXPECT_EQ(audits[i].reused, reused[i]);
        // A weakness phrase is present exactly for the weak entries.
        EXPECT_EQ(audits[i].weakness.empty(), !weak[i]);
    }
    // This is the estimate's summary for "password1" without its "Weak: " prefix.
    EXPECT_EQ(audits[1].weakness, "a common word with a digit");
}

}  // namespace
}  // namespace lockwarden
