#include "TestSupport.h"
#include "cipher/AppendedFile.h"
#include "jobs/FileJob.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <utility>

namespace lockwarden {
namespace {

namespace fs = std::filesystem;
const std::string kPassword = "job password";

// The result's line that names the written file.
std::string WrittenTo(const fs::path& output) { return "\r\nWritten to " + output.string(); }

class FileJobTest : public ::testing::Test {
protected:
    void SetUp() override { test::WriteFile(dir / "report.txt", "the only copy"); }

    FileJobOutcome Run(FileJobMode mode, CipherAlgorithm algorithm, const fs::path& in,
                       const fs::path& out, bool doubleSize = false) {
        FileJobRecord job;
        job.mode = mode;
        job.algorithm = algorithm;
        job.input = in;
        job.output = out;
        job.password = kPassword;
        job.doubleSize = doubleSize;
        return RunFileJob(job, stub);
    }

    test::TempDir dir;
    // A stand-in for the decryption program the real executables carry.
    const std::string program = "#!/bin/sh\necho decrypt\n";
    StubProgram stub{reinterpret_cast<const unsigned char*>(program.data()), program.size()};
};

TEST_F(FileJobTest, ResultNamesFollowTheJobsDoubleSize) {
    struct Case {
        CipherAlgorithm algorithm;
        bool doubleSize;
        std::string line;
    };
    const Case cases[] = {
        {CipherAlgorithm::AES, true, "Encryption completed. Algorithm: AES-256"},
        {CipherAlgorithm::BlowFish, true, "Encryption completed. Algorithm: BlowFish-448"},
        {CipherAlgorithm::BlowFish, false, "Encryption completed. Algorithm: BlowFish-224"},
        {CipherAlgorithm::TripleDES, true, "Encryption completed. Algorithm: 3-key Triple DES"},
    };
    for (const auto& c : cases) {
        const auto outcome = Run(FileJobMode::Encrypt, c.algorithm, dir / "report.txt",
                                 dir / "report.txt.lwd", c.doubleSize);
        EXPECT_TRUE(outcome.succeeded);
        EXPECT_EQ(outcome.resultLine, c.line + WrittenTo(dir / "report.txt.lwd"));
        EXPECT_FALSE(outcome.errorBox);
        EXPECT_FALSE(outcome.offerOpen);
    }
}

// One rule for every front end: ".lwd" comes off; nothing else is cut, and the result is never
// a folder.
TEST(DecryptedFileName, TakesOffTheExtensionOrAddsOne) {
    const struct {
        const char* encrypted;
        const char* decrypted;
    } cases[] = {
        {"/home/u/notes.txt.lwd", "/home/u/notes.txt"},
        {"/home/u/NOTES.TXT.LWD", "/home/u/NOTES.TXT"},
        {"notes.Lwd", "notes"},
        {"/home/u/photo.bin", "/home/u/photo.bin.decrypted"},
        {"/home/u/ab", "/home/u/ab.decrypted"},
        {"/home/u/fifo1", "/home/u/fifo1.decrypted"},
        {"/home/u/.lwd", "/home/u/.lwd.decrypted"},
        {"/home/u/..lwd", "/home/u/..lwd.decrypted"},
        {"/home/u/...lwd", "/home/u/...lwd.decrypted"},
        {"/home/u/....lwd", "/home/u/..."},
        {"/home/u.lwd/x", "/home/u.lwd/x.decrypted"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DecryptedFileName(c.encrypted), fs::path(c.decrypted)) << c.encrypted;
    }
}

TEST_F(FileJobTest, WrongAlgorithmShowsTheLongBoxAndLeavesNoOutput) {
    ASSERT_TRUE(Run(FileJobMode::Encrypt, CipherAlgorithm::AES, dir / "report.txt",
                    dir / "report.txt.lwd")
                    .succeeded);
    const auto outcome = Run(FileJobMode::Decrypt, CipherAlgorithm::TwoFish, dir / "report.txt.lwd",
                             dir / "report.out");
    EXPECT_FALSE(outcome.succeeded);
    ASSERT_TRUE(outcome.errorBox);
    EXPECT_EQ(outcome.errorBox->title, "Error decrypting file");
    EXPECT_EQ(outcome.errorBox->text,
              "Wrong password or wrong algorithm.\r\n\r\nPlease select the algorithm used in the "
              "encryption process and the 'Double size' option used.\r\nThe password may be "
              "wrong.");
    EXPECT_EQ(outcome.resultLine, "Decryption error. Algorithm: TwoFish-128");
    EXPECT_FALSE(outcome.offerOpen);
    EXPECT_FALSE(fs::exists(dir / "report.out"));
}

TEST_F(FileJobTest, DecryptedArchivesOfferUnzipAndTemporaryInputsSayWrongPassword) {
    ASSERT_TRUE(Run(FileJobMode::Encrypt, CipherAlgorithm::Serpent, dir / "report.txt",
                    dir / "Site.ZIP.lwd")
                    .succeeded);
    auto outcome = Run(FileJobMode::Decrypt, CipherAlgorithm::Serpent, dir / "Site.ZIP.lwd",
                       dir / "Site.ZIP");
    EXPECT_EQ(outcome.resultLine,
              "Decryption completed. Algorithm: Serpent-128" + WrittenTo(dir / "Site.ZIP"));
    EXPECT_TRUE(outcome.offerOpen);
    EXPECT_TRUE(outcome.offerUnzip);
    EXPECT_EQ(test::ReadFile(dir / "Site.ZIP"), "the only copy");

    fs::copy_file(dir / "Site.ZIP.lwd", dir / "payload.tmp.x");
    outcome = Run(FileJobMode::Decrypt, CipherAlgorithm::AES, dir / "payload.tmp.x", dir / "o");
    ASSERT_TRUE(outcome.errorBox);
    EXPECT_EQ(outcome.errorBox->text, "Wrong password.");
}

// The handler learns of a failed encryption, so it never wipes a source that is still the only
// copy.
TEST_F(FileJobTest, StoppedJobIsNeitherSuccessNorError) {
    for (const auto mode : {FileJobMode::Encrypt, FileJobMode::SelfDecrypting}) {
        FileJobRecord job;
        job.mode = mode;
        job.input = dir / "report.txt";
        job.output = dir / "out";
        job.password = kPassword;
        std::atomic<bool> stop{true};
        FileJobEvents events;
        events.progress = StoppableProgress(stop);
        const auto outcome = RunFileJob(job, stub, events);
        EXPECT_TRUE(outcome.cancelled);
        EXPECT_FALSE(outcome.succeeded);
        EXPECT_FALSE(outcome.errorBox);
        EXPECT_EQ(outcome.resultLine, "Encryption cancelled.");
        EXPECT_FALSE(fs::exists(dir / "out"));
    }
}

// Cancel reaches the copy of the payload into the new executable, which takes as long as the
// encryption: the job stops at the copy's first chunk (told from the encryption's by the size
// it counts to, the payload's), no half-written executable is left, and an old one stays.
TEST_F(FileJobTest, CancelDuringTheCopyIntoTheExecutableLeavesNothing) {
    constexpr std::uint64_t kSize = 3 << 20;  // three chunks of the copy
    constexpr std::uint64_t kPayload = kSize + 16;  // AES pads a whole block
    test::WriteFile(dir / "big.bin", std::string(kSize, 'b'));
    test::WriteFile(dir / "big.run", "an older executable");
    FileJobRecord job;
    job.mode = FileJobMode::SelfDecrypting;
    job.input = dir / "big.bin";
    job.output = dir / "big.run";
    job.password = kPassword;
    int copyCalls = 0;
    std::uint64_t copiedAtStop = 0;
    FileJobEvents events;
    events.progress = [&](std::uint64_t done, std::uint64_t total) {
        if (total != kPayload) return;
        if (++copyCalls == 2) {
            copiedAtStop = done;
            throw OperationCancelled();
        }
    };
    const auto outcome = RunFileJob(job, stub, events);
    EXPECT_EQ(copyCalls, 2);
    EXPECT_GT(copiedAtStop, 0u);
    EXPECT_LT(copiedAtStop, kPayload);
    EXPECT_TRUE(outcome.cancelled);
    EXPECT_FALSE(outcome.errorBox);
    EXPECT_EQ(outcome.resultLine, "Encryption cancelled.");
    EXPECT_EQ(test::ReadFile(dir / "big.run"), "an older executable");
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"big.bin", "big.run", "report.txt"}));
}

// The copy itself gives its host back its own size when stopped, so a host that is kept (as a
// caller's own file may be) is not left carrying half a container.
TEST_F(FileJobTest, AStoppedAppendLeavesTheHostAsItWas) {
    test::WriteFile(dir / "host", "host bytes");
    test::WriteFile(dir / "payload", std::string((2 << 20) + 5, 'p'));
    int calls = 0;
    EXPECT_THROW(AppendFileWithTrailer(dir / "host", dir / "payload", std::nullopt,
                                       [&](std::uint64_t, std::uint64_t) {
                                           if (++calls == 1) throw OperationCancelled();
                                       }),
                 OperationCancelled);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(test::ReadFile(dir / "host"), "host bytes");
    EXPECT_FALSE(HasAppendedFile(dir / "host"));
}

TEST_F(FileJobTest, FailedEncryptionIsReported) {
    const auto outcome = Run(FileJobMode::Encrypt, CipherAlgorithm::AES, dir / "missing.txt",
                             dir / "missing.txt.lwd");
    EXPECT_FALSE(outcome.succeeded);
    ASSERT_TRUE(outcome.errorBox);
    EXPECT_EQ(outcome.errorBox->title, "Encryption error");
    // The box says why, in plain words: "Encryption error" alone leaves the user guessing.
    EXPECT_EQ(outcome.errorBox->text, "Encryption error\r\ncannot find: " +
                                          (dir / "missing.txt").string() +
                                          ": No such file or directory.");
    EXPECT_EQ(outcome.resultLine, "Encryption error. Algorithm: AES-128");
}

TEST_F(FileJobTest, SelfDecryptingExecutableCarriesTheProgramAndThePayload) {
    fs::create_directories(dir / "in");
    test::WriteFile(dir / "in" / "empty.bin", "");

    const auto outcome = Run(FileJobMode::SelfDecrypting, CipherAlgorithm::AES,
                             dir / "in" / "empty.bin", dir / "empty.bin (Lockwarden).run", true);
    EXPECT_TRUE(outcome.succeeded);
    const fs::path made = dir / "empty.bin (Lockwarden).run";
    EXPECT_EQ(outcome.resultLine, "Encryption completed. Algorithm: AES-256" + WrittenTo(made));
    EXPECT_NE(fs::status(made).permissions() & fs::perms::owner_exec, fs::perms::none);
    std::string name;
    ASSERT_EQ(ExtractAppendedFile(made, dir / "payload", &name), kExtractDone);
    EXPECT_EQ(name, "empty.bin");
    EXPECT_EQ(fs::file_size(dir / "payload"), 16u);  // an empty file under AES
    EXPECT_EQ(test::ReadFile(made).substr(0, program.size()), program);
    DecryptFileAES(dir / "payload", dir / "back", kPassword, true);
    EXPECT_EQ(test::ReadFile(dir / "back"), "");
    // Nothing else was left in the output's folder.
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"back", "empty.bin (Lockwarden).run", "in",
                                                       "payload", "report.txt"}));
}

TEST_F(FileJobTest, SelfDecryptingWithoutACarriedProgramFailsAndWritesNothing) {
    stub = {};
    const auto outcome = Run(FileJobMode::SelfDecrypting, CipherAlgorithm::AES, dir / "report.txt",
                             dir / "report.exe", true);
    EXPECT_FALSE(outcome.succeeded);
    EXPECT_FALSE(fs::exists(dir / "report.exe"));
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"report.txt"}));
}

TEST_F(FileJobTest, RsaWithoutThePublicKeyToolsFailsCleanly) {
    FileJobRecord job;
    job.input = dir / "report.txt";
    job.output = dir / "report.txt.lwd";
    job.publicKey = dir / "someone.kpub";
    job.password = "void";
    const auto outcome = RunFileJob(job, stub);
    EXPECT_FALSE(outcome.succeeded);
    EXPECT_EQ(outcome.resultLine, "Encryption error. Algorithm: AES-128 + RSA");
    EXPECT_FALSE(fs::exists(dir / "report.txt.lwd"));
}


// "Wipe file after process": the job wipes the source once its encryption is on the disk, and
// its result says on a line of its own what became of the source and why.
TEST_F(FileJobTest, WipeAfterTheEncryptionSaysWhatBecameOfTheSource) {
    const fs::path source = dir / "report.txt";
    struct Case {
        const char* what;
        FileJobMode mode;
        fs::path output;
        bool readOnly;
        int stopAtCall;  // the progress call that asks to stop (0: none)
        std::string result;
        std::string wipeLine;
        bool sourceGone;
        std::optional<std::string> box;
    };
    const std::string name = source.string();
    const Case cases[] = {
        {"wiped", FileJobMode::Encrypt, dir / "report.txt.lwd", false, 0,
         "Encryption completed. Algorithm: AES-128" + WrittenTo(dir / "report.txt.lwd"),
         name + " was wiped", true, std::nullopt},
        {"self-decrypting, wiped", FileJobMode::SelfDecrypting, dir / "report.exe", false, 0,
         "Encryption completed. Algorithm: AES-128" + WrittenTo(dir / "report.exe"),
         name + " was wiped", true, std::nullopt},
        {"read-only source", FileJobMode::Encrypt, dir / "report.txt.lwd", true, 0,
         "Encryption completed. Algorithm: AES-128" + WrittenTo(dir / "report.txt.lwd"),
         name + " is read-only; it was kept", false,
         "'File to encrypt' wipe failed.\r\n\r\n" + name + " is read-only; it was kept"},
        {"encryption failed", FileJobMode::Encrypt, dir / "missing folder" / "report.txt.lwd",
         false, 0, "Encryption error. Algorithm: AES-128",
         name + " was kept, as it was not encrypted", false,
         "Encryption error\r\ncannot create " + (dir / "missing folder" / "report.txt.lwd").string() +
             ": No such file or directory."},
        {"cancelled during the encryption", FileJobMode::Encrypt, dir / "report.txt.lwd", false, 1,
         "Encryption cancelled.", name + " was kept, as it was not encrypted", false,
         std::nullopt},
        // The one chunk of the file went through; the stop comes before the wipe begins.
        {"cancelled before the wipe", FileJobMode::Encrypt, dir / "report.txt.lwd", false, 2,
         "Encryption completed. Algorithm: AES-128" + WrittenTo(dir / "report.txt.lwd"),
         name + " was kept, as the job was cancelled before the wipe", false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::WriteFile(source, "the only copy");
        if (c.readOnly) fs::permissions(source, fs::perms::owner_read);
        FileJobRecord job;
        job.mode = c.mode;
        job.input = source;
        job.output = c.output;
        job.password = kPassword;
        job.inputWipedAfter = true;
        int calls = 0;
        FileJobEvents events;
        events.progress = [&](std::uint64_t, std::uint64_t) {
            if (++calls == c.stopAtCall) throw OperationCancelled();
        };
        const auto outcome = RunFileJob(job, stub, events);
        EXPECT_EQ(outcome.resultLine,
                  c.result + "\r\nWipe file after process: " + c.wipeLine + ".");
        EXPECT_EQ(fs::exists(source), !c.sourceGone);
        EXPECT_EQ(outcome.wipe.has_value() && *outcome.wipe, c.sourceGone);
        EXPECT_EQ(outcome.errorBox ? std::optional(outcome.errorBox->text) : std::nullopt, c.box);
        if (!c.sourceGone) {
            EXPECT_EQ(test::ReadFile(source), "the only copy");
        }
        if (fs::exists(source)) fs::permissions(source, fs::perms::owner_all, fs::perm_options::add);
        std::error_code ignored;
        fs::remove(c.output, ignored);
    }
}

// An editor that saves the source while it is encrypted (a new file renamed over the name) must
// not lose its new text: only the file that was encrypted may be wiped.
TEST_F(FileJobTest, ASourceSavedAgainDuringTheEncryptionIsKept) {
    const fs::path source = dir / "report.txt";
    // More than one chunk, so the save happens while the encryption is under way.
    test::WriteFile(source, test::PatternBytes((3 << 20) + 7));
    FileJobRecord job;
    job.input = source;
    job.output = dir / "report.txt.lwd";
    job.password = kPassword;
    job.inputWipedAfter = true;
    bool saved = false;
    FileJobEvents events;
    events.progress = [&](std::uint64_t, std::uint64_t) {
        if (std::exchange(saved, true)) return;
        test::WriteFile(dir / ".report.txt.swp", "typed meanwhile");
        fs::rename(dir / ".report.txt.swp", source);
    };
    const auto outcome = RunFileJob(job, stub, events);
    ASSERT_TRUE(saved);
    EXPECT_TRUE(outcome.succeeded);
    ASSERT_TRUE(outcome.wipe);
    EXPECT_EQ(outcome.wipe->status, WipeStatus::Replaced);
    EXPECT_EQ(test::ReadFile(source), "typed meanwhile");
    const std::string kept = source.string() +
                             " is no longer the file that was encrypted: another file was saved "
                             "under its name meanwhile (as editors do); that file was never "
                             "encrypted, so it was kept";
    EXPECT_EQ(outcome.resultLine, "Encryption completed. Algorithm: AES-128" +
                                      WrittenTo(job.output) + "\r\nWipe file after process: " +
                                      kept + ".");
    ASSERT_TRUE(outcome.errorBox);
    EXPECT_EQ(outcome.errorBox->title, "Wipe failed");
    EXPECT_EQ(outcome.errorBox->text, "'File to encrypt' wipe failed.\r\n\r\n" + kept);
    // What was encrypted is the file as it was when the job read it.
    DecryptFile(CipherAlgorithm::AES, job.output, dir / "back", kPassword, false);
    EXPECT_EQ(test::ReadFile(dir / "back"), test::PatternBytes((3 << 20) + 7));
}

// Runs a job on a thread of its own. Should the job open `fifo` and wait there for a writer,
// one comes and goes at once (so the test ends either way), and `held` says so. The loop's
// bound is only there for a run that hangs otherwise.
FileJobOutcome RunLettingGo(const FileJobRecord& job, StubProgram stub, const fs::path& fifo,
                            const HybridOperations& hybrid, bool& held) {
    FileJobEvents events;
    // A device that never ends must not make the job run for ever either.
    events.progress = [](std::uint64_t, std::uint64_t) { throw OperationCancelled(); };
    auto running = std::async(std::launch::async, [&] { return RunFileJob(job, stub, events, hybrid); });
    held = false;
    for (int i = 0; i < 6000; ++i) {
        if (running.wait_for(std::chrono::milliseconds(10)) == std::future_status::ready) break;
        const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0) {
            held = true;
            ::close(writer);
        }
    }
    return running.get();
}

// A FIFO, a device or a folder given as the file of a job is refused before anything is
// opened, in every mode and in the "+ RSA" branch: a FIFO held the job in its open until
// something wrote into it, where no Cancel reached it.
TEST_F(FileJobTest, AnInputThatIsNoRegularFileIsRefusedBeforeItIsOpened) {
    const fs::path fifo = dir / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directory(dir / "folder");
    HybridOperations hybrid;
    hybrid.encrypt = [](const fs::path&, const fs::path& input, const fs::path& output,
                        CipherAlgorithm algorithm, bool doubleSize,
                        const ProgressCallback& progress, Flush, FileIdentity*) {
        EncryptFile(algorithm, input, output, kPassword, doubleSize, progress);
    };
    struct Case {
        FileJobMode mode;
        fs::path input;
        bool rsa;
        const char* title;
    };
    const Case cases[] = {
        {FileJobMode::Encrypt, fifo, false, "Encryption error"},
        {FileJobMode::SelfDecrypting, fifo, false, "Encryption error"},
        {FileJobMode::Encrypt, fifo, true, "Encryption error"},
        {FileJobMode::Decrypt, fifo, false, "Error decrypting file"},
        {FileJobMode::Encrypt, "/dev/zero", false, "Encryption error"},
        {FileJobMode::Encrypt, dir / "folder", false, "Encryption error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input.string() + " mode " + std::to_string(static_cast<int>(c.mode)) +
                     (c.rsa ? " + RSA" : ""));
        FileJobRecord job;
        job.mode = c.mode;
        job.input = c.input;
        job.output = dir / "out";
        job.password = kPassword;
        if (c.rsa) job.publicKey = dir / "key.kpub";
        bool held = false;
        const FileJobOutcome outcome = RunLettingGo(job, stub, fifo, hybrid, held);
        EXPECT_FALSE(held);
        EXPECT_FALSE(outcome.succeeded);
        EXPECT_FALSE(outcome.cancelled);
        ASSERT_TRUE(outcome.errorBox);
        EXPECT_EQ(outcome.errorBox->title, c.title);
        EXPECT_EQ(outcome.errorBox->text,
                  c.input.string() + " is not a regular file.\r\n\r\nOnly regular files are "
                  "encrypted and decrypted: a folder, a device or a named pipe (FIFO) is not.");
        EXPECT_FALSE(fs::exists(dir / "out"));
    }
}

}  // namespace
}  // namespace lockwarden
