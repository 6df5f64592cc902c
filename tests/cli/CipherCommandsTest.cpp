#include "CliRunner.h"

#include <algorithm>

#include "../unit/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <signal.h>
#include <string>
#include <vector>

namespace lockwarden::test {
namespace {

namespace fs = std::filesystem;

constexpr char kPassword[] = "harbour vintage ledger";

std::vector<std::string> Args(std::initializer_list<std::string> fixed, bool doubleSize = false) {
    std::vector<std::string> args(fixed);
    if (doubleSize) args.push_back("--double-size");
    return args;
}

bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.rfind(prefix, 0) == 0;
}

// Suspends a terminal's output as a user's Ctrl+S does, and returns once the terminal holds it:
// the XOFF written to `master` reaches the line discipline later, on a kernel worker, and a
// program writing before then would not be held. In packet mode (TIOCPKT, set before the
// program writes) the master reports the stop; what the program wrote before is read past.
bool SuspendOutput(int master) {
    const char xoff = '\x13';
    if (::write(master, &xoff, 1) != 1) return false;
    char packet[4096];
    for (;;) {
        pollfd ready{master, POLLIN, 0};
        if (::poll(&ready, 1, 15000) != 1) return false;
        const ssize_t n = ::read(master, packet, sizeof packet);
        if (n <= 0) return false;
        if ((packet[0] & TIOCPKT_STOP) != 0) return true;
    }
}

std::string Repeat(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

class CipherCommands : public ::testing::Test {
protected:
    TempDir dir_;
};

// The files the command writes match the independent implementation's bytes, and decrypting
// them with the default names gives the input back.
TEST_F(CipherCommands, FileEncryptionMatchesKnownAnswersAndDecryptsBack) {
    int checked = 0;
    for (const auto& v : ReadVectors("files.txt")) {
        const std::string& alg = v[0];
        const bool doubleSize = v[1] == "1";
        if (v[2] != "17") continue;
        SCOPED_TRACE(alg + (doubleSize ? " double" : ""));
        const std::string plain = PatternBytes(17);
        WriteFile(dir_ / "data.bin", plain);

        auto r = RunCli({Args({"encrypt", (dir_ / "data.bin").string(), "-a", alg}, doubleSize),
                         FromHex(v[3])});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(ToHex(ReadFile(dir_ / "data.bin.lwd")), v[6]);

        fs::remove(dir_ / "data.bin");
        r = RunCli({Args({"decrypt", (dir_ / "data.bin.lwd").string(), "-a", alg}, doubleSize),
                    FromHex(v[3])});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(ReadFile(dir_ / "data.bin"), plain);
        EXPECT_TRUE(r.out.empty() && r.err.empty());
        fs::remove(dir_ / "data.bin.lwd");
        ++checked;
    }
    EXPECT_EQ(checked, 8);  // four CBC algorithms, each with and without --double-size
}

TEST_F(CipherCommands, TripleDesFileOpensKnownContainerAndRoundTrips) {
    const auto v = ReadVectors("tripledes.txt").at(6);  // explicit plaintext with inline hex
    ASSERT_NE(v[2], "-");
    WriteFile(dir_ / "known.lwd", FromHex(v[6]));
    auto r = RunCli({{"decrypt", (dir_ / "known.lwd").string(), "-a", "3des"}, FromHex(v[0])});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadFile(dir_ / "known"), FromHex(v[2]));

    const std::string plain = PatternBytes(1000);
    WriteFile(dir_ / "mine", plain);
    r = RunCli({{"encrypt", (dir_ / "mine").string(), "-a", "3des", "-o",
                 (dir_ / "mine.3des").string()},
                kPassword});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    r = RunCli({{"decrypt", (dir_ / "mine.3des").string(), "-a", "3des", "--double-size", "-o",
                 (dir_ / "back").string()},
                kPassword});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadFile(dir_ / "back"), plain);
}

// Without -o the decrypted name follows the one rule of every front end: ".lwd" comes off in
// any case; a name without it gets ".decrypted", never a name cut out of it or a folder.
TEST_F(CipherCommands, DecryptedNamesTakeOffTheExtensionOrAddOne) {
    const struct {
        const char* encrypted;
        const char* decrypted;
    } cases[] = {
        {"report.LWD", "report"},
        {"photo.bin", "photo.bin.decrypted"},
        {"ab", "ab.decrypted"},
        {"..lwd", "..lwd.decrypted"},
    };
    WriteFile(dir_ / "plain", "the plain text");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.encrypted);
        auto r = RunCli({{"encrypt", (dir_ / "plain").string(), "-o",
                          (dir_ / c.encrypted).string()},
                         kPassword});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        r = RunCli({{"decrypt", (dir_ / c.encrypted).string()}, kPassword});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(ReadFile(dir_ / c.decrypted), "the plain text");
    }
}

TEST_F(CipherCommands, ExistingOutputIsReplacedOnlyWithForce) {
    WriteFile(dir_ / "a", "new content");
    WriteFile(dir_ / "a.lwd", "old");
    const std::string input = (dir_ / "a").string();

    auto r = RunCli({{"encrypt", input}, kPassword});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(StartsWith(r.err, "lockwarden-cli: ")) << r.err;
    EXPECT_NE(r.err.find((dir_ / "a.lwd").string()), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("--force"), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(dir_ / "a.lwd"), "old");

    r = RunCli({{"encrypt", input, "--force"}, kPassword});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    r = RunCli({{"decrypt", (dir_ / "a.lwd").string(), "-o", (dir_ / "b").string()}, kPassword});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadFile(dir_ / "b"), "new content");
}

// The output is never one of the inputs under another name, the password file included: the
// only note of the password would become ciphertext.
TEST_F(CipherCommands, OutputThatIsAnInputUnderAnyNameIsRefused) {
    WriteFile(dir_ / "a", "the only copy");
    fs::create_hard_link(dir_ / "a", dir_ / "a-link");
    fs::create_symlink(dir_ / "a", dir_ / "a-sym");
    WriteFile(dir_ / "pw", std::string(kPassword) + "\n");
    const std::string pw = (dir_ / "pw").string();
    ASSERT_EQ(RunCli({{"encrypt", (dir_ / "a").string(), "-o", (dir_ / "a.lwd").string(),
                       "--password-file", pw}})
                  .exitCode,
              0);
    const std::string encrypted = ReadFile(dir_ / "a.lwd");
    struct Case {
        std::vector<std::string> args;
        std::string output;
    };
    const std::vector<Case> cases = {
        {{"encrypt", (dir_ / "a").string()}, "a-link"},
        {{"encrypt", (dir_ / "a").string()}, "a-sym"},
        {{"encrypt", (dir_ / "a").string()}, "pw"},
        {{"decrypt", (dir_ / "a.lwd").string()}, "pw"},
    };
    for (const auto& c : cases) {
        const std::string output = (dir_ / c.output).string();
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-o", output, "--force", "--password-file", pw});
        SCOPED_TRACE(args[0] + " -o " + c.output);
        const auto r = RunCli({args});
        EXPECT_EQ(r.exitCode, 3);
        EXPECT_EQ(r.err, "lockwarden-cli: the output file is the input file: " + output + "\n");
    }
    EXPECT_EQ(ReadFile(dir_ / "a"), "the only copy");
    EXPECT_EQ(ReadFile(dir_ / "pw"), std::string(kPassword) + "\n");
    EXPECT_EQ(ReadFile(dir_ / "a.lwd"), encrypted);
    EXPECT_TRUE(fs::is_symlink(dir_ / "a-sym"));
    EXPECT_EQ(dir_.Entries(), (std::vector<std::string>{"a", "a-link", "a-sym", "a.lwd", "pw"}));
}

// A stop signal that comes once the result has replaced the old file must not make the job
// look failed: the old file is gone, the new one is whole, and a script has to know it.
TEST_F(CipherCommands, ASignalAfterTheResultReplacedTheOldFileIsNoFailure) {
    WriteFile(dir_ / "notes.lwd", "the old result");
    // The signal arrives while the program waits to open its input, held by the lease; the
    // input is empty, so no chunk comes after the signal to look at it, and the result
    // replaces the old file.
    const fs::path input = dir_ / "notes";
    WriteFile(input, "");
    FileLease lease(input, F_WRLCK);
    if (!lease.Held()) GTEST_SKIP() << "no leases on this file system";
    const auto process = StartCli({{"encrypt", input.string(), "--force"}, kPassword});
    ASSERT_TRUE(lease.WaitForOpener());
    ::kill(process.pid, SIGTERM);
    lease.Release();
    const auto r = FinishCli(process);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(ReadFile(dir_ / "notes.lwd"), "the old result");
    fs::remove(input);
    ASSERT_EQ(RunCli({{"decrypt", (dir_ / "notes.lwd").string()}, kPassword}).exitCode, 0);
    EXPECT_EQ(ReadFile(dir_ / "notes"), "");
}

TEST_F(CipherCommands, OutputThatIsTheInputIsRefused) {
    WriteFile(dir_ / "same.lwd", "ciphertext stand-in");
    const auto r = RunCli({{"decrypt", (dir_ / "same.lwd").string(), "-o",
                            (dir_ / "." / "same.lwd").string(), "--force"},
                           kPassword});
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_TRUE(StartsWith(r.err, "lockwarden-cli: ")) << r.err;
    EXPECT_NE(r.err.find("same.lwd"), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(dir_ / "same.lwd"), "ciphertext stand-in");
}

// A failed decryption leaves neither a partial result nor a temporary, and a file it was told
// to replace stays as it was.
TEST_F(CipherCommands, WrongPasswordFailsWithoutTouchingTheOutput) {
    for (const std::string alg : {"aes", "3des"}) {
        SCOPED_TRACE(alg);
        TempDir dir;
        WriteFile(dir / "plain", PatternBytes(100));
        WriteFile(dir / "out", "keep me");
        ASSERT_EQ(RunCli({{"encrypt", (dir / "plain").string(), "-a", alg}, kPassword}).exitCode,
                  0);

        const auto r = RunCli({{"decrypt", (dir / "plain.lwd").string(), "-a", alg, "-o",
                                (dir / "out").string(), "--force"},
                               "secret2"});
        EXPECT_EQ(r.exitCode, 1);
        // In our words only: the library's text names its classes.
        EXPECT_EQ(r.err, "lockwarden-cli: cannot decrypt " + (dir / "plain.lwd").string() +
                             ": wrong password, wrong algorithm or damaged file\n");
        EXPECT_EQ(ReadFile(dir / "out"), "keep me");
        EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"out", "plain", "plain.lwd"}));
    }
}

// An interrupted run removes its half-written result and still ends by the signal, so a
// calling shell stops too. Sealed files (at their cheapest key derivation) alike.
TEST_F(CipherCommands, InterruptedEncryptionLeavesNothingBehind) {
    const std::vector<std::string> sealed{"--sealed", "--kdf-memory", "8", "--kdf-passes", "1"};
    const fs::path input = dir_ / "big-input";
    WriteFile(input, std::string(3 << 20, 'x'));  // three chunks
    {
        FileLease probe(input, F_WRLCK);
        if (!probe.Held()) GTEST_SKIP() << "no leases on this file system";
    }
    const auto arguments = [&](const std::vector<std::string>& format) {
        std::vector<std::string> args{"encrypt", input.string(), "-o", (dir_ / "out.lwd").string()};
        args.insert(args.end(), format.begin(), format.end());
        return args;
    };

    // The program is held with its result open and part of the input in it: standard error is
    // a terminal whose output is suspended (XOFF), so the progress line shown after a chunk
    // waits there. The lease holds the program until the terminal is suspended, past the
    // progress lines of a sealed file's key derivation. SIGTERM is caught and cleaned up after
    // at the next chunk once the terminal goes on; SIGKILL cannot be caught, and must leave
    // nothing either. (A sealed file's first line after the lease may be its last, after which
    // no chunk would look at a SIGTERM: it is stopped by the next case instead.)
    struct Held {
        std::vector<std::string> format;
        int stop;
    };
    for (const auto& [format, stop] : {Held{{}, SIGTERM}, Held{{}, SIGKILL}, Held{sealed, SIGKILL}}) {
        SCOPED_TRACE(stop);
        SCOPED_TRACE(format.empty() ? "aes" : "sealed");
        int master = -1, slave = -1;
        ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        termios modes{};
        ASSERT_EQ(::tcgetattr(slave, &modes), 0);
        modes.c_iflag |= IXON;
        ASSERT_EQ(::tcsetattr(slave, TCSANOW, &modes), 0);
        const int packetMode = 1;
        ASSERT_EQ(::ioctl(master, TIOCPKT, &packetMode), 0);
        FileLease lease(input, F_WRLCK);
        ASSERT_TRUE(lease.Held());
        CliRun run{arguments(format), kPassword};
        run.standardError = slave;
        const auto process = StartCli(run);
        ::close(slave);
        ASSERT_TRUE(lease.WaitForOpener());
        ASSERT_TRUE(SuspendOutput(master));
        lease.Release();
        const bool resultOpen = PollUntil([&] { return OpensUnnamedFileIn(process.pid, dir_.path()); });
        EXPECT_TRUE(resultOpen);
        EXPECT_EQ(dir_.Entries(), std::vector<std::string>{"big-input"});
        ::kill(process.pid, stop);
        const char xon = '\x11';
        EXPECT_EQ(::write(master, &xon, 1), 1);
        const auto r = FinishCli(process);
        ::close(master);
        EXPECT_EQ(r.signal, stop);
        EXPECT_EQ(dir_.Entries(), std::vector<std::string>{"big-input"});
    }

    // A sealed encryption stopped by SIGTERM while it waits to open its input, held by the
    // lease, with the whole stream still ahead: the first chunk looks at the signal.
    FileLease lease(input, F_WRLCK);
    ASSERT_TRUE(lease.Held());
    const auto process = StartCli({arguments(sealed), kPassword});
    ASSERT_TRUE(lease.WaitForOpener());
    ::kill(process.pid, SIGTERM);
    lease.Release();
    const auto r = FinishCli(process);
    EXPECT_EQ(r.signal, SIGTERM) << r.err;
    EXPECT_EQ(dir_.Entries(), std::vector<std::string>{"big-input"});
}

// --force replaces an old result, never a link, a FIFO or a device: those would have become a
// plain file holding the output (a link to /dev/null, a world-readable plaintext).
TEST_F(CipherCommands, ForceNeverReplacesWhatIsNotARegularFile) {
    WriteFile(dir_ / "plain", "data");
    WriteFile(dir_ / "elsewhere", "not ours");
    fs::create_symlink(dir_ / "elsewhere", dir_ / "link");
    ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
    for (const char* name : {"link", "fifo"}) {
        SCOPED_TRACE(name);
        const auto r = RunCli(
            {{"encrypt", (dir_ / "plain").string(), "-o", (dir_ / name).string(), "--force"},
             kPassword});
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.err, "lockwarden-cli: " + (dir_ / name).string() +
                             " exists and is not a regular file, so it is not replaced\n");
    }
    EXPECT_TRUE(fs::is_symlink(dir_ / "link"));
    EXPECT_TRUE(fs::is_fifo(dir_ / "fifo"));
    EXPECT_EQ(ReadFile(dir_ / "elsewhere"), "not ours");
}

// One command instead of `encrypt && wipe`; a wipe that fails is an error with its reason.
TEST_F(CipherCommands, WipeAfterEncryptionRemovesTheSourceOrSaysWhy) {
    WriteFile(dir_ / "a", "secret text");
    auto r = RunCli({{"encrypt", (dir_ / "a").string(), "--wipe-after"}, kPassword});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(dir_.Entries(), std::vector<std::string>{"a.lwd"});
    r = RunCli({{"decrypt", (dir_ / "a.lwd").string()}, kPassword});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadFile(dir_ / "a"), "secret text");

    fs::remove(dir_ / "a.lwd");
    fs::permissions(dir_ / "a", fs::perms::owner_read);
    r = RunCli({{"encrypt", (dir_ / "a").string(), "--wipe-after"}, kPassword});
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.err, "lockwarden-cli: encrypted to " + (dir_ / "a.lwd").string() +
                         ", but the wipe failed: " + (dir_ / "a").string() +
                         " is read-only; it was kept\n");
    EXPECT_EQ(ReadFile(dir_ / "a"), "secret text");
}

// An editor that saves IN while it is being encrypted (a new file renamed over the name, as
// editors save) keeps what it saved: only the file that was encrypted is ever wiped, and the
// command says why it kept the other one.
TEST_F(CipherCommands, WipeAfterKeepsASourceSavedAgainWhileItWasEncrypted) {
    const fs::path source = dir_ / "notes";
    const std::string read = "the text that was encrypted";
    WriteFile(source, read);
    // The lease holds the program in the open of its input, after its checks of the name: the
    // save comes during the encryption.
    FileLease lease(source, F_WRLCK);
    if (!lease.Held()) GTEST_SKIP() << "no leases on this file system";
    const auto process = StartCli(
        {{"encrypt", source.string(), "-o", (dir_ / "notes.lwd").string(), "--wipe-after"},
         kPassword});
    ASSERT_TRUE(lease.WaitForOpener());
    WriteFile(dir_ / ".notes.swp", "typed meanwhile");
    fs::rename(dir_ / ".notes.swp", source);
    lease.Release();
    const auto r = FinishCli(process);
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.err, "lockwarden-cli: encrypted to " + (dir_ / "notes.lwd").string() +
                         ", but the source was not wiped: " + source.string() +
                         " is no longer the file that was encrypted: another file was saved "
                         "under its name meanwhile (as editors do); that file was never "
                         "encrypted, so it was kept\n");
    EXPECT_EQ(ReadFile(source), "typed meanwhile");
    ASSERT_EQ(RunCli({{"decrypt", (dir_ / "notes.lwd").string(), "-o", (dir_ / "back").string()},
                      kPassword})
                  .exitCode,
              0);
    EXPECT_EQ(ReadFile(dir_ / "back"), read);
}

// A logger (or an editor that saves into the same file) appends to IN after the encryption read
// it to its end and before the wipe: the same file, but not what was encrypted. It is kept, and
// the command says so, for one file and in a folder batch alike. A read lease holds the program
// in the wipe's open for writing; stopped there, it takes up the open again after the append.
TEST_F(CipherCommands, WipeAfterKeepsASourceChangedInPlaceAfterItWasRead) {
    struct Case {
        const char* name;
        std::function<std::vector<std::string>(const fs::path& source)> args;
    };
    const Case cases[] = {
        {"one file", [](const fs::path& source) {
             return std::vector<std::string>{"encrypt", source.string(), "--wipe-after"};
         }},
        {"folder batch", [](const fs::path& source) {
             return std::vector<std::string>{"folder", "encrypt", source.parent_path().string(),
                                             "--wipe-after", "--yes"};
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path source = dir / "app.log";
        WriteFile(source, "line one\n");
        FileLease lease(source, F_RDLCK);
        if (!lease.Held()) GTEST_SKIP() << "no leases on this file system";
        const auto process = StartCli({c.args(source), kPassword});
        ASSERT_TRUE(lease.WaitForOpener());
        ASSERT_EQ(::kill(process.pid, SIGSTOP), 0);
        ASSERT_TRUE(WaitForStopped(process.pid));
        lease.Release();
        {
            std::ofstream log(source, std::ios::app);
            log << "line two\n";
        }
        ASSERT_EQ(::kill(process.pid, SIGCONT), 0);
        const auto r = FinishCli(process);
        EXPECT_EQ(r.exitCode, 3) << r.err;
        // One file says it on standard error, a batch in its summary.
        EXPECT_NE((r.err + r.out).find(source.string() + " was changed by another program after "
                                                         "it was encrypted"),
                  std::string::npos)
            << r.err << r.out;
        EXPECT_EQ(ReadFile(source), "line one\nline two\n");
        ASSERT_EQ(RunCli({{"decrypt", (dir / "app.log.lwd").string(), "-o",
                           (dir / "back").string()},
                          kPassword})
                      .exitCode,
                  0);
        EXPECT_EQ(ReadFile(dir / "back"), "line one\n");
    }
}

// A FIFO with nobody writing into it, a device and a folder are refused as the input of every
// command that reads a file, before a password is asked for or anything is written, and the
// refusal never waits for the FIFO.
TEST_F(CipherCommands, AnInputThatIsNoRegularFileIsRefusedAtOnce) {
    const fs::path fifo = dir_ / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directory(dir_ / "folder");
    WriteFile(dir_ / "picture.bmp", "not looked at");
    const fs::path out = dir_ / "out";
    for (const fs::path& input : {fifo, fs::path("/dev/null"), dir_ / "folder"}) {
        const std::string in = input.string();
        const std::vector<std::vector<std::string>> commands = {
            {"encrypt", in, "-o", out.string()},
            {"encrypt", in, "-o", out.string(), "--sealed"},
            {"encrypt", in, "-o", out.string(), "--to", (dir_ / "any.kpub").string()},
            {"decrypt", in, "-o", out.string()},
            {"decrypt", in, "-o", out.string(), "--key", (dir_ / "any.kpriv").string()},
            {"sfx", in, "-o", out.string()},
            {"stego", "hide", (dir_ / "picture.bmp").string(), in, "-o", out.string()},
            {"stego", "hide", in, (dir_ / "picture.bmp").string(), "-o", out.string()},
            {"transfer", "send", in, "127.0.0.1", "--port", "1"},
        };
        for (const auto& args : commands) {
            SCOPED_TRACE(args[0] + " " + args[1] + " " + args[2]);
            const auto r = RunCliWithin({args, kPassword}, 30);
            ASSERT_FALSE(r.timedOut);
            EXPECT_EQ(r.exitCode, 3);
            EXPECT_EQ(r.err, "lockwarden-cli: " + in + " is not a regular file\n");
            EXPECT_EQ(r.out, "");
            EXPECT_FALSE(fs::exists(out));
        }
    }
    EXPECT_EQ(dir_.Entries(), (std::vector<std::string>{"folder", "picture.bmp", "pipe"}));
}

// Errors a person reads name the file and the reason, never a library class.
TEST_F(CipherCommands, ErrorsAreInPlainWords) {
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string err;
    };
    const std::string missing = (dir_ / "missing").string();
    const Case cases[] = {
        {{"decrypt", missing + ".lwd"}, 3,
         "cannot open " + missing + ".lwd for reading: No such file or directory"},
        {{"frobnicate"}, 2, "unknown command 'frobnicate' (run lockwarden-cli --help for the "
                            "commands)"},
        {{"folder", "shred", dir_.path().string()}, 2,
         "unknown command 'folder shred' (run lockwarden-cli folder --help for the commands)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.err);
        const auto r = RunCli({c.args, kPassword});
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_EQ(r.err, "lockwarden-cli: " + c.err + "\n");
    }
}

// Running out of memory is no wrong password: a script must not be told exit 1.
TEST_F(CipherCommands, OutOfMemoryIsNotAWrongPassword) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer reserves more address space than the limit allows";
#endif
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_AS, &saved), 0);
    const rlimit tight{256u << 20, saved.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_AS, &tight), 0);
    const CliRun run({"encrypt-message", "--max-input", "100"}, kPassword,
                     std::string(64u << 20, 'm'));
    const auto process = StartCli(run);  // the limit is inherited at the start
    ASSERT_EQ(::setrlimit(RLIMIT_AS, &saved), 0);
    const auto r = FinishCli(process, run.input);
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.err, "lockwarden-cli: not enough memory to finish\n");
}

// Messages are held in memory whole: input past the limit is refused, not followed until
// memory runs out (decrypt-message < /dev/zero).
TEST_F(CipherCommands, MessageInputPastTheLimitIsRefused) {
    // The limit is the message's: an encrypted text may hold twice as many digits and a frame.
    const std::string message((1 << 20) + 1, '0');
    const std::string text(2 * ((1 << 20) + 64) + 1, '0');
    for (const auto& [command, input] : {std::pair{"encrypt-message", message},
                                         std::pair{"decrypt-message", text}}) {
        SCOPED_TRACE(command);
        const auto r = RunCli({{command, "--max-input", "1"}, kPassword, input});
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.err, "lockwarden-cli: standard input is larger than the limit of 1 MiB for "
                         "a message (see --max-input)\n");
        EXPECT_TRUE(r.out.empty());
    }
    // Line breaks and spaces do not count, but a stream of nothing else ends all the same.
    const auto blank = RunCli(
        {{"decrypt-message", "--max-input", "1"}, kPassword, std::string(5u << 20, '\n')});
    EXPECT_EQ(blank.exitCode, 2);
    // Without the option the stored setting is the limit.
    fs::create_directories(dir_ / "home" / "Settings");
    WriteFile(dir_ / "home" / "Settings" / "lockwarden.ini", "MessageInputLimitMiB=1\n");
    CliRun run({"encrypt-message"}, kPassword, message);
    run.extraVariables = {"LOCKWARDEN_HOME=" + (dir_ / "home").string()};
    const auto r = RunCli(run);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("limit of 1 MiB"), std::string::npos) << r.err;
}

// The password given in the environment is read once and wiped where it lies: another process
// of the user reading /proc/<pid>/environ while the tool waits for its input does not find it.
TEST_F(CipherCommands, EnvironmentPasswordIsWipedOnceRead) {
    const std::string password = "environment-password-4711";
    const CliRun run({"encrypt-message"}, password, "hello");
    const auto process = StartCli(run);  // blocks reading standard input after the password
    const std::string environFile = "/proc/" + std::to_string(process.pid) + "/environ";
    const bool wiped = PollUntil(
        [&] {
            const std::string block = ReadFile(environFile);
            return !block.empty() && block.find(password) == std::string::npos &&
                   block.find("LOCKWARDEN_PASSWORD=") != std::string::npos;
        },
        std::chrono::seconds(5));
    EXPECT_TRUE(wiped) << "the password stayed readable in " << environFile;
    const auto r = FinishCli(process, run.input);
    EXPECT_EQ(r.exitCode, 0) << r.err;
}

// After Ctrl-Z the shell takes the terminal back with echo on and `fg` gives it back so: the
// password typed next would show. The prompt puts echo off again when it continues.
TEST_F(CipherCommands, EchoStaysOffAfterStopAndContinue) {
    WriteFile(dir_ / "plain", "data");
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::execl(LOCKWARDEN_CLI_PATH, LOCKWARDEN_CLI_PATH, "encrypt", (dir_ / "plain").c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    std::string screen;
    for (int i = 0; i < 100 && screen.find("Password: ") == std::string::npos; ++i) {
        pollfd fd{master, POLLIN, 0};
        if (::poll(&fd, 1, 100) > 0) {
            char buffer[256];
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n <= 0) break;
            screen.append(buffer, static_cast<std::size_t>(n));
        }
    }
    ASSERT_NE(screen.find("Password: "), std::string::npos) << screen;
    ::kill(pid, SIGSTOP);
    termios modes{};
    ASSERT_EQ(::tcgetattr(master, &modes), 0);
    EXPECT_EQ(modes.c_lflag & ECHO, 0u);
    modes.c_lflag |= ECHO;  // what the shell does while the job is stopped
    ASSERT_EQ(::tcsetattr(master, TCSANOW, &modes), 0);
    ::kill(pid, SIGCONT);
    const bool silent = PollUntil(
        [&] { return ::tcgetattr(master, &modes) == 0 && (modes.c_lflag & ECHO) == 0; },
        std::chrono::seconds(2));
    EXPECT_TRUE(silent);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ::close(master);
}

TEST_F(CipherCommands, UnreadableInputAndUnwritableOutputAreFileErrors) {
    const bool root = ::geteuid() == 0;
    WriteFile(dir_ / "plain", "data");
    WriteFile(dir_ / "locked", "data");
    fs::create_directory(dir_ / "readonly");
    if (!root) {
        ::chmod((dir_ / "locked").c_str(), 0);
        ::chmod((dir_ / "readonly").c_str(), 0555);
    }
    // Permissions do not stop root: a missing input and a folder below a regular file do.
    const std::string input = (dir_ / (root ? "missing" : "locked")).string();
    const std::string output =
        (root ? dir_ / "plain" / "sub" / "out.lwd" : dir_ / "readonly" / "out.lwd").string();
    struct Case {
        std::vector<std::string> args;
        std::string named;
    };
    const Case cases[] = {
        {{"encrypt", input, "-o", (dir_ / "x.lwd").string()}, input},
        {{"encrypt", (dir_ / "plain").string(), "-o", output}, output},
        {{"encrypt", (dir_ / "plain").string(), "--password-file", (dir_ / "nofile").string()},
         (dir_ / "nofile").string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.named);
        const auto r = RunCli({c.args, kPassword});
        EXPECT_EQ(r.exitCode, 3);
        EXPECT_TRUE(StartsWith(r.err, "lockwarden-cli: ")) << r.err;
        // The path, then the system's reason.
        const auto named = r.err.find(c.named);
        EXPECT_NE(named, std::string::npos) << r.err;
        EXPECT_NE(r.err.find(": ", named), std::string::npos) << r.err;
    }
    EXPECT_FALSE(fs::exists(dir_ / "x.lwd"));
}

TEST_F(CipherCommands, PasswordsShorterThanFiveCharactersAreRefused) {
    WriteFile(dir_ / "plain", "data");
    // Four two-byte characters: eight bytes, still too short.
    for (const std::string password : {"abcd", "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", ""}) {
        const auto r = RunCli({{"encrypt", (dir_ / "plain").string()}, password});
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.err, "lockwarden-cli: Password length should be at least 5 characters.\n");
    }
    EXPECT_FALSE(fs::exists(dir_ / "plain.lwd"));
}

// Only the first 55 characters count, characters and not bytes: a 56th changes nothing, a
// 55th does.
TEST_F(CipherCommands, PasswordIsCutAfterFiftyFiveCharacters) {
    const std::string e = "\xC3\xA9";
    WriteFile(dir_ / "plain", "data");
    ASSERT_EQ(RunCli({{"encrypt", (dir_ / "plain").string(), "-a", "3des"}, Repeat(e, 56)})
                  .exitCode,
              0);
    const std::string encrypted = (dir_ / "plain.lwd").string();
    auto r = RunCli({{"decrypt", encrypted, "-a", "3des", "-o", (dir_ / "a").string()},
                     Repeat(e, 55) + "z"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadFile(dir_ / "a"), "data");
    r = RunCli({{"decrypt", encrypted, "-a", "3des", "-o", (dir_ / "b").string()}, Repeat(e, 54)});
    EXPECT_EQ(r.exitCode, 1);
}

TEST_F(CipherCommands, PasswordFileFirstLineWinsOverEnvironment) {
    WriteFile(dir_ / "plain", "data");
    WriteFile(dir_ / "pw", std::string(kPassword) + "\r\nsecond line\n");
    auto r = RunCli({{"encrypt", (dir_ / "plain").string(), "--password-file",
                      (dir_ / "pw").string()},
                     "not the one"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    r = RunCli({{"decrypt", (dir_ / "plain.lwd").string(), "-o", (dir_ / "back").string()},
                kPassword});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadFile(dir_ / "back"), "data");
}

// A password file is read to its first line break and no further: one without a line break is
// read up to 4096 bytes, never to its end (a huge log, /dev/zero), and refused past that.
TEST_F(CipherCommands, PasswordFileIsReadForOneLineOfAtMost4096Bytes) {
    WriteFile(dir_ / "plain", "data");
    WriteFile(dir_ / "longest", std::string(4096, 'p'));
    WriteFile(dir_ / "longest-crlf", std::string(4096, 'p') + "\r\nsecond line\n");
    WriteFile(dir_ / "too-long", std::string(4097, 'p') + "\n");
    struct Case {
        fs::path file;
        int exitCode;
    };
    const Case cases[] = {
        {dir_ / "longest", 0},
        {dir_ / "longest-crlf", 0},
        {dir_ / "too-long", 3},
        {"/dev/zero", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.string());
        const auto r = RunCliWithin({{"encrypt", (dir_ / "plain").string(), "-o",
                                      (dir_ / "out.lwd").string(), "--force", "--password-file",
                                      c.file.string()}},
                                    60);
        ASSERT_FALSE(r.timedOut);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        if (c.exitCode != 0) {
            EXPECT_EQ(r.err, "lockwarden-cli: the password file " + c.file.string() +
                                 " has no line break in its first 4096 bytes: it must hold the "
                                 "password as one line of at most 4096 bytes\n");
        }
    }
}

// Help and the version into a full disk are a failed write, not a success.
TEST_F(CipherCommands, HelpAndVersionIntoAFullDiskAreAFailedWrite) {
    for (const char* flag : {"--version", "--help"}) {
        SCOPED_TRACE(flag);
        CliRun run({flag});
        run.stdoutFile = "/dev/full";
        const auto r = RunCli(run);
        EXPECT_EQ(r.exitCode, 3);
        EXPECT_EQ(r.err, "lockwarden-cli: cannot write standard output: No space left on device\n");
    }
}

TEST_F(CipherCommands, WithoutPasswordSourceOrTerminalItStops) {
    WriteFile(dir_ / "plain", "data");
    const auto r = RunCli({{"encrypt", (dir_ / "plain").string()}});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("--password-file"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir_ / "plain.lwd"));
}

TEST_F(CipherCommands, PasswordIsNeverTakenFromArguments) {
    WriteFile(dir_ / "plain", "data");
    const std::string input = (dir_ / "plain").string();
    const std::vector<std::string> attempts[] = {
        {"encrypt", input, "--password", "hunter22"},
        {"encrypt", input, "--password=hunter22"},
        {"encrypt", "-p", "hunter22", input},
        {"encrypt-message", "--pass", "hunter22"},
    };
    for (const auto& args : attempts) {
        SCOPED_TRACE(args[2]);
        const auto r = RunCli({args, kPassword, "text"});
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_TRUE(StartsWith(r.err, "lockwarden-cli: ")) << r.err;
        EXPECT_EQ(r.err.find("hunter22"), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty());
    }
    EXPECT_FALSE(fs::exists(dir_ / "plain.lwd"));
}

TEST_F(CipherCommands, UsageErrors) {
    WriteFile(dir_ / "plain", "data");
    const std::string input = (dir_ / "plain").string();
    const std::vector<std::string> cases[] = {
        {},
        {"frobnicate"},
        {"encrypt"},
        {"encrypt", input, "-a", "rot13"},
    };
    for (const auto& args : cases) {
        const auto r = RunCli({args, kPassword});
        EXPECT_EQ(r.exitCode, 2) << r.err;
        EXPECT_TRUE(StartsWith(r.err, "lockwarden-cli: ")) << r.err;
    }
    EXPECT_EQ(dir_.Entries(), std::vector<std::string>{"plain"});
}

TEST_F(CipherCommands, VersionAndHelp) {
    auto r = RunCli({{"--version"}});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "lockwarden-cli 3.0a\n");
    for (const std::string command :
         {"encrypt", "decrypt", "encrypt-message", "decrypt-message"}) {
        r = RunCli({{command, "--help"}});
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_NE(r.out.find("lockwarden-cli " + command), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("--password-file"), std::string::npos) << r.out;
    }
}

// What encrypt-message makes of a message at the limit, decrypt-message takes back under the
// same limit, however a mail program wrapped it.
TEST_F(CipherCommands, MessagesAtTheLimitRoundTrip) {
    fs::create_directories(dir_ / "home" / "Settings");
    WriteFile(dir_ / "home" / "Settings" / "lockwarden.ini", "MessageInputLimitMiB=1\n");
    const std::string message = PatternBytes(1 << 20);
    for (const std::string alg : {"aes", "blowfish", "3des"}) {
        SCOPED_TRACE(alg);
        CliRun encrypt({"encrypt-message", "-a", alg}, kPassword, message);
        encrypt.extraVariables = {"LOCKWARDEN_HOME=" + (dir_ / "home").string()};
        const auto encrypted = RunCli(encrypt);
        ASSERT_EQ(encrypted.exitCode, 0) << encrypted.err;
        std::string wrapped;
        for (std::size_t at = 0; at < encrypted.out.size(); at += 76) {
            wrapped += encrypted.out.substr(at, 76) + "\r\n";
        }
        for (const std::string& text : {encrypted.out, wrapped}) {
            CliRun decrypt({"decrypt-message", "-a", alg}, kPassword, text);
            decrypt.extraVariables = encrypt.extraVariables;
            const auto decrypted = RunCli(decrypt);
            ASSERT_EQ(decrypted.exitCode, 0) << decrypted.err;
            EXPECT_TRUE(decrypted.out == message);
        }
    }
}

// Bytes above 127, CR LF, a NUL and no final line break all come back exactly.
TEST_F(CipherCommands, MessageRoundTripThroughStandardStreams) {
    const std::string message("Gr\xC3\xBC\xC3\x9F" "e\r\nline two \xFF\x80\x01\0end", 23);
    for (const std::string alg : {"aes", "serpent", "twofish", "blowfish", "3des"}) {
        for (const bool doubleSize : {false, true}) {
            SCOPED_TRACE(alg + (doubleSize ? " double" : ""));
            const auto encrypted =
                RunCli({Args({"encrypt-message", "-a", alg}, doubleSize), kPassword, message});
            ASSERT_EQ(encrypted.exitCode, 0) << encrypted.err;
            ASSERT_FALSE(encrypted.out.empty());
            EXPECT_EQ(encrypted.out.back(), '\n');
            const std::string line = encrypted.out.substr(0, encrypted.out.size() - 1);
            EXPECT_TRUE(std::all_of(line.begin(), line.end(), [](char c) {
                return std::isdigit(static_cast<unsigned char>(c)) || (c >= 'A' && c <= 'F');
            })) << line;

            const auto decrypted = RunCli(
                {Args({"decrypt-message", "-a", alg}, doubleSize), kPassword, encrypted.out});
            ASSERT_EQ(decrypted.exitCode, 0) << decrypted.err;
            EXPECT_EQ(decrypted.out, message);
        }
    }
}

// Texts from the independent implementation, pasted back in lower case and wrapped the way a
// mail program would.
TEST_F(CipherCommands, DecryptsKnownMessagesPastedInLowerCaseOverSeveralLines) {
    auto paste = [](std::string text) {
        std::transform(text.begin(), text.end(), text.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        for (std::size_t at = 40; at < text.size(); at += 42) text.insert(at, "\r\n");
        return text + "\n";
    };
    struct Case {
        std::string alg, doubleSize, password, message, text;
    };
    std::vector<Case> cases;
    for (const auto& v : ReadVectors("messages.txt")) {
        if (v[3].size() == 200) cases.push_back({v[0], v[1], v[2], v[3], v[4]});
    }
    for (const auto& v : ReadVectors("tripledes_messages.txt")) {
        cases.push_back({"3des", "0", v[0], v[1], v[2]});
    }
    ASSERT_EQ(cases.size(), 11u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.alg + " " + c.doubleSize + " " + c.text);
        const auto r = RunCli({Args({"decrypt-message", "-a", c.alg}, c.doubleSize == "1"),
                               FromHex(c.password), paste(c.text)});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, FromHex(c.message));
    }
}

TEST_F(CipherCommands, MessageFailuresAreReported) {
    // A fixed AES text read as Serpent, so the outcome does not hang on a random prefix.
    const auto v = ReadVectors("messages.txt").at(0);
    ASSERT_EQ(v[0], "aes");
    auto r = RunCli({{"decrypt-message", "-a", "serpent"}, FromHex(v[2]), v[4]});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "lockwarden-cli: cannot decrypt standard input: wrong password, wrong "
                     "algorithm or damaged text\n");
    EXPECT_TRUE(r.out.empty());

    // A full disk must not pass for success.
    r = RunCli({{"encrypt-message"}, kPassword, "hello", "/dev/full"});
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_TRUE(StartsWith(r.err, "lockwarden-cli: cannot write standard output: ")) << r.err;
}

}  // namespace
}  // namespace lockwarden::test
