#include "TestSupport.h"
#include "cipher/AppendedFile.h"
#include "jobs/SelfDecrypt.h"

#include <gtest/gtest.h>

#include <vector>

namespace lockwarden {
namespace {

namespace fs = std::filesystem;
const std::string kPassword = "carried password";

class SelfDecryptTest : public ::testing::Test {
protected:
    // An executable made the way the file job makes one, from a stand-in program.
    fs::path MakeExecutable(const std::string& content, const std::string& password,
                            const fs::path& nameSource) {
        test::WriteFile(dir / "utility", "the decryption program");
        test::WriteFile(dir / "source", content);
        EncryptFileAES(dir / "source", dir / "payload", password, true);
        fs::create_directories(dir / "out");
        const fs::path made = dir / "out" / "made (Lockwarden).exe";
        const std::string program = test::ReadFile(dir / "utility");
        BuildSelfDecryptingExecutable(
            {reinterpret_cast<const unsigned char*>(program.data()), program.size()},
            dir / "payload", nameSource, made);
        return made;
    }

    test::TempDir dir;
};

TEST_F(SelfDecryptTest, WritesTheStoredNameBesideItselfReplacingAnOldFile) {
    // 56 characters typed: the file was made from the first 55.
    const std::string typed = kPassword + std::string(39, 'x') + "y";
    const fs::path made55 = MakeExecutable("long one", typed.substr(0, 55), "long.txt");
    auto result = DecryptCarriedFile(made55, typed);
    EXPECT_TRUE(result.outcome.succeeded) << result.outcome.resultLine;
    EXPECT_EQ(test::ReadFile(dir / "out" / "long.txt"), "long one");

    const fs::path made = MakeExecutable("secret plans", kPassword, "/somewhere/else/plans.txt");
    test::WriteFile(dir / "out" / "plans.txt", "old version");
    result = DecryptCarriedFile(made, kPassword);
    EXPECT_FALSE(result.refusal);
    EXPECT_TRUE(result.outcome.succeeded);
    EXPECT_EQ(result.outcome.resultLine, "Decryption completed. Algorithm: AES-256\r\nWritten to " +
                                             (dir / "out" / "plans.txt").string());
    EXPECT_EQ(result.output, dir / "out" / "plans.txt");
    EXPECT_EQ(test::ReadFile(dir / "out" / "plans.txt"), "secret plans");
}

// A wrong password and a damaged payload fail alike, and the recipient reads plain words: the
// library's own text ("StreamTransformationFilter: invalid PKCS #7 block padding found") goes
// only where the front end sends it, never into the box or the result.
TEST_F(SelfDecryptTest, AWrongPasswordOrADamagedPayloadIsToldInPlainWords) {
    for (const bool damaged : {false, true}) {
        SCOPED_TRACE(damaged ? "damaged payload" : "wrong password");
        const fs::path made = MakeExecutable("secret", kPassword, "doc.txt");
        if (damaged) {
            // The payload's last byte, just before the container's 11-byte trailer.
            std::string bytes = test::ReadFile(made);
            bytes[bytes.size() - 12] ^= 0x01;
            test::WriteFile(made, bytes);
        }
        std::vector<std::string> libraryTexts;
        FileJobEvents events;
        events.libraryText = [&](const std::exception& e) { libraryTexts.push_back(e.what()); };
        const auto result =
            DecryptCarriedFile(made, damaged ? kPassword : "not the password", events);
        EXPECT_FALSE(result.refusal);
        EXPECT_FALSE(result.outcome.succeeded);
        ASSERT_TRUE(result.outcome.errorBox);
        EXPECT_EQ(result.outcome.errorBox->title, "Error decrypting file");
        EXPECT_EQ(result.outcome.errorBox->text, "Wrong password or damaged file.");
        EXPECT_EQ(result.outcome.resultLine, "Decryption error. Algorithm: AES-256");
        ASSERT_EQ(libraryTexts.size(), 1u);
        EXPECT_NE(libraryTexts[0].find("PKCS #7"), std::string::npos) << libraryTexts[0];
        EXPECT_FALSE(fs::exists(dir / "out" / "doc.txt"));
    }
}

// The right password on a place that cannot take the file (here a folder stands in the way,
// which holds for every user, root included) must never read as a wrong password.
TEST_F(SelfDecryptTest, AResultThatCannotBeWrittenIsReportedAsSuch) {
    const fs::path made = MakeExecutable("secret", kPassword, "doc.txt");
    fs::create_directory(dir / "out" / "doc.txt");
    const auto result = DecryptCarriedFile(made, kPassword);
    EXPECT_FALSE(result.outcome.succeeded);
    ASSERT_TRUE(result.outcome.errorBox);
    EXPECT_EQ(result.outcome.errorBox->title, "Error decrypting file");
    EXPECT_TRUE(result.outcome.errorBox->text.starts_with(
        "The decrypted file could not be written:\r\n" + (dir / "out" / "doc.txt").string()))
        << result.outcome.errorBox->text;
    EXPECT_TRUE(fs::is_directory(dir / "out" / "doc.txt"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "out"), fs::directory_iterator()), 2);
}

TEST_F(SelfDecryptTest, RefusalsBeforeAnythingIsDecrypted) {
    struct Case {
        std::string password;
        const char* text;
    };
    const Case cases[] = {
        {"abcd", "Password length should be at least 5 characters."},
        {std::string(57, 'p'), "Password length should be maximum 56 characters."},
    };
    const fs::path made = MakeExecutable("secret", kPassword, "doc.txt");
    for (const auto& c : cases) {
        const auto result = DecryptCarriedFile(made, c.password);
        ASSERT_TRUE(result.refusal);
        EXPECT_EQ(result.refusal->title, "Password length");
        EXPECT_EQ(result.refusal->text, c.text);
    }
    // Nothing carried at all.
    const auto none = DecryptCarriedFile(dir / "utility", kPassword);
    ASSERT_TRUE(none.refusal);
    EXPECT_EQ(none.refusal->text, "Error extracting file");
    EXPECT_EQ(fs::directory_iterator(dir / "out")->path().filename(), "made (Lockwarden).exe");
}

// The stored name is the file's own data: a crafted one must not pick a place outside.
TEST_F(SelfDecryptTest, StoredNameCannotLeadOutOfTheFolder) {
    test::WriteFile(dir / "host", "host");
    test::WriteFile(dir / "payload", "x");
    ASSERT_EQ(AppendFileWithTrailer(dir / "host", dir / "payload", fs::path("..")), kAppendDone);
    const auto result = DecryptCarriedFile(dir / "host", kPassword);
    ASSERT_TRUE(result.refusal);
    EXPECT_EQ(result.refusal->text, "Error extracting file");
}

// Both faces ask before the decrypted file takes the place of anything of its name, naming it
// by its full path; a free name is not asked about.
TEST_F(SelfDecryptTest, AFileInTheWayIsAskedAboutByItsFullPath) {
    const fs::path made = MakeExecutable("secret plans", kPassword, "plans.txt");
    const auto output = CarriedFileOutput(made);
    ASSERT_TRUE(output);
    EXPECT_EQ(*output, dir / "out" / "plans.txt");
    EXPECT_FALSE(ReplaceQuestion(*output));
    for (const char* kind : {"file", "link", "folder"}) {
        SCOPED_TRACE(kind);
        if (kind == std::string("file")) test::WriteFile(*output, "old");
        if (kind == std::string("link")) fs::create_symlink(dir / "missing", *output);
        if (kind == std::string("folder")) fs::create_directory(*output);
        const auto question = ReplaceQuestion(*output);
        ASSERT_TRUE(question);
        EXPECT_EQ(question->title, "File overwrite");
        EXPECT_EQ(question->text, "Overwrite '" + output->string() + "' ?");
        fs::remove(*output);
    }
    test::WriteFile(dir / "plain", "no container");
    EXPECT_FALSE(CarriedFileOutput(dir / "plain"));
}

}  // namespace
}  // namespace lockwarden
