#include "TestSupport.h"
#include "cipher/FileCipher.h"
#include "platform/AtomicFile.h"
#include "platform/FileError.h"
#include "platform/PosixFile.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace lockwarden {
namespace {

namespace fs = std::filesystem;
const std::string kPassword = "safe write";

// Only a regular file is opened, and nothing else is even opened to find out: a FIFO with
// nobody at its other end would hold the open for good, for reading and for writing alike.
TEST(OpenRegularFile, RefusesWhatIsNoRegularFileWithoutWaiting) {
    test::TempDir dir;
    test::WriteFile(dir / "file", "content");
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    fs::create_directory(dir / "folder");
    fs::create_symlink(dir / "file", dir / "link");
    struct Case {
        fs::path path;
        int flags;
        int error;  // 0: opened
    };
    const Case cases[] = {
        {dir / "pipe", O_RDONLY, EINVAL},
        {dir / "pipe", O_WRONLY, EINVAL},
        {"/dev/null", O_RDONLY, EINVAL},
        {dir / "folder", O_RDONLY, EISDIR},
        {dir / "link", O_RDONLY | O_NOFOLLOW, ELOOP},
        {dir / "link", O_RDONLY, 0},
        {dir / "missing", O_RDONLY, ENOENT},
        {dir / "file", O_WRONLY | O_APPEND, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string() + " " + std::to_string(c.flags));
        struct stat info {};
        errno = 0;
        const UniqueFd fd = OpenRegularFile(c.path, c.flags, &info);
        EXPECT_EQ(fd.Valid() ? 0 : errno, c.error);
        if (!fd.Valid()) continue;
        EXPECT_TRUE(S_ISREG(info.st_mode));
        // The descriptor is a plain blocking one, opened with the flags asked for.
        const int status = ::fcntl(fd.Get(), F_GETFL);
        EXPECT_EQ(status & O_NONBLOCK, 0);
        EXPECT_EQ(status & O_ACCMODE, c.flags & O_ACCMODE);
        EXPECT_EQ(status & O_APPEND, c.flags & O_APPEND);
        EXPECT_NE(::fcntl(fd.Get(), F_GETFD) & FD_CLOEXEC, 0);
    }
    EXPECT_EQ(test::ReadFile(dir / "file"), "content");
}

class AtomicFileTest : public ::testing::Test {
protected:
    void SetUp() override { test::WriteFile(dir / "plain.txt", "the plaintext"); }
    test::TempDir dir;
};

// --force must never turn a device, a FIFO or a link into a file holding our output.
TEST_F(AtomicFileTest, OnlyRegularFilesAreReplaced) {
    test::WriteFile(dir / "elsewhere", "not ours");
    fs::create_symlink(dir / "elsewhere", dir / "link");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_directory(dir / "folder");
    for (const char* name : {"link", "fifo", "folder"}) {
        SCOPED_TRACE(name);
        try {
            DecryptFile(CipherAlgorithm::AES, dir / "plain.txt", dir / name, kPassword, false);
            ADD_FAILURE() << "replaced";
        } catch (const FileError& e) {
            EXPECT_NE(e.ForPeople().find("is not a regular file"), std::string::npos)
                << e.ForPeople();
        }
    }
    EXPECT_TRUE(fs::is_symlink(dir / "link"));
    EXPECT_EQ(test::ReadFile(dir / "elsewhere"), "not ours");
    EXPECT_TRUE(fs::is_fifo(dir / "fifo"));
    EXPECT_EQ(dir.Entries(),
              (std::vector<std::string>{"elsewhere", "fifo", "folder", "link", "plain.txt"}));
}

// While the result is written it has no name: a crash then leaves no part of it anywhere.
// A file that appears at the output meanwhile belongs to someone else and is not replaced.
TEST_F(AtomicFileTest, ResultHasNoNameUntilDoneAndNeverReplacesANewcomer) {
    test::WriteFile(dir / "big.bin", test::PatternBytes(3 << 20));
    std::vector<std::string> seenWhileWriting;
    const ProgressCallback progress = [&](std::uint64_t done, std::uint64_t) {
        if (done == (1u << 20)) {
            seenWhileWriting = dir.Entries();
            test::WriteFile(dir / "out.lwd", "appeared meanwhile");
        }
    };
    try {
        EncryptFile(CipherAlgorithm::AES, dir / "big.bin", dir / "out.lwd", kPassword, false,
                    progress);
        ADD_FAILURE() << "the newcomer was replaced";
    } catch (const FileError& e) {
        EXPECT_NE(e.ForPeople().find("was created by something else"), std::string::npos)
            << e.ForPeople();
    }
    EXPECT_EQ(seenWhileWriting, (std::vector<std::string>{"big.bin", "plain.txt"}));
    EXPECT_EQ(test::ReadFile(dir / "out.lwd"), "appeared meanwhile");
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"big.bin", "out.lwd", "plain.txt"}));
}

// Replacing means replacing the file that was there when the user agreed: one another program
// saved over it while the result was written (renamed into place, or removed and written anew)
// is its work, kept whole, and the result is not left anywhere.
TEST_F(AtomicFileTest, ReplacesOnlyTheFileThatWasThereAtTheStart) {
    test::WriteFile(dir / "big.bin", test::PatternBytes(3 << 20));
    const auto renamedOver = [&] {
        test::WriteFile(dir / "saved", "saved meanwhile");
        fs::rename(dir / "saved", dir / "out.lwd");
    };
    const auto writtenAnew = [&] {
        fs::remove(dir / "out.lwd");
        test::WriteFile(dir / "out.lwd", "saved meanwhile");
    };
    for (const auto& saveOver : {std::function<void()>(renamedOver), std::function<void()>(writtenAnew)}) {
        test::WriteFile(dir / "out.lwd", "the old result");
        const ProgressCallback progress = [&](std::uint64_t done, std::uint64_t) {
            if (done == (1u << 20)) saveOver();
        };
        try {
            EncryptFile(CipherAlgorithm::AES, dir / "big.bin", dir / "out.lwd", kPassword, false,
                        progress);
            ADD_FAILURE() << "the other program's file was replaced";
        } catch (const FileError& e) {
            EXPECT_NE(e.ForPeople().find("was replaced by another program"), std::string::npos)
                << e.ForPeople();
        }
        EXPECT_EQ(test::ReadFile(dir / "out.lwd"), "saved meanwhile");
        EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"big.bin", "out.lwd", "plain.txt"}));
    }
    // The file that was there is still replaced, as asked.
    EncryptFile(CipherAlgorithm::AES, dir / "plain.txt", dir / "out.lwd", kPassword, false);
    EXPECT_EQ(fs::file_size(dir / "out.lwd"), 16u);
}

// Temporary names built from the target's made names near the 255-byte limit fail.
TEST_F(AtomicFileTest, LongestNamesAreWrittenAndReplaced) {
    const std::string name(255, 'n');
    for (int round = 0; round < 2; ++round) {  // new, then replacing
        SCOPED_TRACE(round);
        EncryptFile(CipherAlgorithm::AES, dir / "plain.txt", dir / name, kPassword, false);
        EXPECT_EQ(fs::file_size(dir / name), 16u);
        EXPECT_EQ(dir.Entries(), (std::vector<std::string>{name, "plain.txt"}));
    }
}

TEST_F(AtomicFileTest, MoveIntoPlaceReplacesOnlyWhenAllowed) {
    test::WriteFile(dir / "result", "old");
    test::WriteFile(dir / "staged", "new");
    EXPECT_THROW(MoveIntoPlace(dir / "staged", dir / "result", false), FileError);
    EXPECT_EQ(test::ReadFile(dir / "result"), "old");
    // Agreed for one file, it does not replace another saved there since.
    struct stat agreed {};
    ASSERT_EQ(::lstat((dir / "result").c_str(), &agreed), 0);
    const FileIdentity agreedFile = IdentityOf(agreed);
    test::WriteFile(dir / "saved", "saved meanwhile");
    fs::rename(dir / "saved", dir / "result");
    EXPECT_THROW(MoveIntoPlace(dir / "staged", dir / "result", true, &agreedFile), FileError);
    EXPECT_EQ(test::ReadFile(dir / "result"), "saved meanwhile");
    MoveIntoPlace(dir / "staged", dir / "result", true);
    EXPECT_EQ(test::ReadFile(dir / "result"), "new");
    EXPECT_FALSE(fs::exists(dir / "staged"));
}

// Every writer asks this before it writes: the input under any of its names is never replaced.
TEST_F(AtomicFileTest, AnOutputThatIsTheInputUnderAnyNameIsRefused) {
    const fs::path input = dir / "plain.txt";
    fs::create_symlink(input, dir / "link");
    fs::create_hard_link(input, dir / "second name");
    fs::create_directory(dir / "sub");
    fs::create_directory_symlink(dir.path(), dir / "sub" / "up");
    test::WriteFile(dir / "other", "another file");
    for (const fs::path& output : {input, dir.path() / "." / "plain.txt", dir / "link",
                                   dir / "second name", dir / "sub" / "up" / "plain.txt",
                                   dir / "sub" / ".." / "plain.txt"}) {
        SCOPED_TRACE(output);
        try {
            RefuseOutputOverInput(input, output);
            ADD_FAILURE() << "not refused";
        } catch (const FileError& e) {
            EXPECT_EQ(e.ForPeople(), "the output file is the input file: " + output.string());
        }
        // The input named through the link is the same file too.
        EXPECT_THROW(RefuseOutputOverInput(dir / "link", output), FileError);
    }
    for (const fs::path& output : {dir / "other", dir / "missing", dir / "sub" / "missing"}) {
        SCOPED_TRACE(output);
        EXPECT_NO_THROW(RefuseOutputOverInput(input, output));
    }
    // A missing input is no file at all, so nothing is the same as it.
    EXPECT_NO_THROW(RefuseOutputOverInput(dir / "missing", dir / "other"));
}

// An input already open is compared with the file it holds, wherever its name went.
TEST_F(AtomicFileTest, AnOpenInputIsRecognisedUnderItsNewName) {
    const int fd = ::open((dir / "plain.txt").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    fs::rename(dir / "plain.txt", dir / "moved.txt");
    test::WriteFile(dir / "plain.txt", "a newcomer under the old name");
    EXPECT_THROW(RefuseOutputOverInput(fd, dir / "moved.txt"), FileError);
    EXPECT_NO_THROW(RefuseOutputOverInput(fd, dir / "plain.txt"));
    ::close(fd);
}

}  // namespace
}  // namespace lockwarden
