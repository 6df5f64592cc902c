// Sealed files against the independent writer and reader in tests/vectors/sealed_peer.py
// (PyNaCl), in both directions, and the ways a sealed file can be changed.

#include "TestSupport.h"
#include "cipher/FileCipher.h"
#include "cipher/SealedFile.h"
#include "jobs/FileJob.h"
#include "jobs/FolderBatch.h"
#include "platform/FileError.h"
#include "platform/PosixFile.h"
#include "platform/Settings.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace lockwarden {
namespace {

namespace fs = std::filesystem;

const std::string kPassword = "sealed test pass";
// The cheapest cost a reader accepts: every derivation here takes milliseconds.
constexpr SealedParameters kCheap{1, 8192};

std::string PeerCommand(const std::string& arguments) {
    return "/usr/bin/python3 " + std::string(LOCKWARDEN_VECTOR_DIR) + "/sealed_peer.py " +
           arguments + " 2>/dev/null";
}

// The exit code of the independent reader on `file`: 0 and `out` written, or 1 refused.
int PeerOpens(const fs::path& file, const std::string& password, const fs::path& out) {
    const int status = std::system(
        PeerCommand("open " + test::ToHex(password) + " '" + file.string() + "' '" +
                    out.string() + "'")
            .c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::size_t SealedSize(std::size_t plain) {
    const std::size_t chunks = plain == 0 ? 1 : (plain + kSealedChunkLength - 1) / kSealedChunkLength;
    return kSealedHeaderLength + plain + chunks * kSealedChunkOverhead;
}

// What a decryption ended with, by kind.
std::string Outcome(const std::function<void()>& decryption) {
    try {
        decryption();
    } catch (const SealedWrongPassword&) {
        return "wrong-password";
    } catch (const SealedFileDamaged&) {
        return "damaged";
    }
    return "ok";
}

class SealedFileTest : public ::testing::Test {
protected:
    test::TempDir dir_;
};

// Every file the independent writer made opens to its plaintext, or is refused in the way the
// vector says, leaving the file that stood at the output as it was.
TEST_F(SealedFileTest, KnownAnswersFromTheIndependentWriter) {
    const auto vectors = test::ReadVectors("sealed.txt");
    ASSERT_GE(vectors.size(), 30u);
    std::map<std::string, std::unique_ptr<FileKey>> keys;  // one derivation per salt and password
    for (const auto& v : vectors) {
        SCOPED_TRACE(v[0]);
        const std::string password = test::FromHex(v[1]);
        auto& key = keys[password];
        if (!key) key = std::make_unique<FileKey>(CipherAlgorithm::Serpent, password, false);
        const fs::path input = fs::path(LOCKWARDEN_VECTOR_DIR) / "sealed" / (v[0] + ".lwd");
        test::WriteFile(dir_ / "out", "keep me");
        EXPECT_EQ(Outcome([&] { DecryptFileWithKey(*key, input, dir_ / "out"); }), v[2]);
        if (v[2] == "ok") {
            const std::string plain = test::ReadFile(dir_ / "out");
            EXPECT_EQ(plain.size(), std::stoul(v[3]));
            EXPECT_EQ(test::Sha256Hex(plain), v[4]);
            EXPECT_TRUE(plain == test::PatternBytes(std::stoul(v[3])));
        } else {
            EXPECT_EQ(test::ReadFile(dir_ / "out"), "keep me");
        }
        EXPECT_EQ(dir_.Entries(), std::vector<std::string>{"out"});
    }
}

// Our files at the chunk boundaries: byte-exact round trips, the designed size, and the
// independent reader opens them to the same bytes.
TEST_F(SealedFileTest, RoundTripsAtTheChunkBoundariesAndTheIndependentReaderAgrees) {
    const FileKey key = FileKey::Sealed(kPassword, kCheap);
    const FileKey reader(CipherAlgorithm::AES, kPassword, false);
    for (const std::size_t size : {0u, 1u, 65535u, 65536u, 65537u, 3u * 65536u + 5u}) {
        SCOPED_TRACE(size);
        const std::string plain = test::PatternBytes(size);
        test::WriteFile(dir_ / "plain", plain);
        EncryptFileWithKey(key, dir_ / "plain", dir_ / "sealed.lwd");
        EXPECT_EQ(fs::file_size(dir_ / "sealed.lwd"), SealedSize(size));
        DecryptFileWithKey(reader, dir_ / "sealed.lwd", dir_ / "back");
        EXPECT_TRUE(test::ReadFile(dir_ / "back") == plain);
        ASSERT_EQ(PeerOpens(dir_ / "sealed.lwd", kPassword, dir_ / "peer"), 0);
        EXPECT_TRUE(test::ReadFile(dir_ / "peer") == plain);
        for (const char* name : {"sealed.lwd", "back", "peer"}) fs::remove(dir_ / name);
    }
}

// The header our writer makes: magic, Argon2id, the cost, and the designed defaults.
TEST_F(SealedFileTest, HeaderCarriesTheCostAndTheDefaultsAreTheDesignedOnes) {
    EXPECT_EQ(SealedParameters{}, (SealedParameters{3, 262144}));
    test::WriteFile(dir_ / "plain", "x");
    EncryptSealedFile(dir_ / "plain", dir_ / "sealed.lwd", kPassword, {2, 9000});
    const std::string bytes = test::ReadFile(dir_ / "sealed.lwd");
    EXPECT_EQ(test::ToHex(bytes.substr(0, 17)),
              test::ToHex(std::string("LWSEAL01\x02\x02\x00\x00\x00\x28\x23\x00\x00", 17)));
}

// Two encryptions never look alike; a batch key shares its salt (and so one derivation) but
// every file has its own nonce, file key and stream.
TEST_F(SealedFileTest, FilesOfOneBatchShareOnlyTheSalt) {
    test::WriteFile(dir_ / "plain", "same input");
    const FileKey batch = FileKey::Sealed(kPassword, kCheap);
    EncryptFileWithKey(batch, dir_ / "plain", dir_ / "a");
    EncryptFileWithKey(batch, dir_ / "plain", dir_ / "b");
    EncryptSealedFile(dir_ / "plain", dir_ / "c", kPassword, kCheap);
    const std::string a = test::ReadFile(dir_ / "a"), b = test::ReadFile(dir_ / "b"),
                      c = test::ReadFile(dir_ / "c");
    EXPECT_EQ(a.substr(0, 33), b.substr(0, 33));  // magic, cost, salt
    EXPECT_NE(a.substr(33), b.substr(33));
    for (std::size_t at = 33; at < kSealedHeaderLength; at += 24) {
        EXPECT_NE(a.substr(at, 24), b.substr(at, 24)) << at;
    }
    EXPECT_NE(a.substr(17, 16), c.substr(17, 16));
}

// The cache hands out one key per header it met, derived once.
TEST_F(SealedFileTest, KeysAreDerivedOncePerSaltAndCost) {
    SealedKeyCache cache(kPassword);
    EXPECT_FALSE(cache.Used());
    const SealedSalt salt = SealedKey::RandomSalt();
    int derivations = 0;
    const ProgressCallback counting = [&](std::uint64_t, std::uint64_t) { ++derivations; };
    const auto first = cache.Get(kCheap, salt, counting);
    EXPECT_EQ(cache.Get(kCheap, salt, counting), first);
    EXPECT_EQ(derivations, 2);  // before and after the one derivation
    EXPECT_NE(cache.Get({2, 8192}, salt, counting), first);
    EXPECT_NE(cache.Get(kCheap, SealedKey::RandomSalt(), counting), first);
    EXPECT_EQ(derivations, 6);
    EXPECT_TRUE(cache.Used());
}

// Our own files, changed in each part: the reader and the independent one both refuse, with the
// same answer, and nothing is left.
TEST_F(SealedFileTest, ChangedFilesOfOursAreRefusedByBothReaders) {
    test::WriteFile(dir_ / "plain", test::PatternBytes(65537));
    EncryptSealedFile(dir_ / "plain", dir_ / "good", kPassword, kCheap);
    const std::string good = test::ReadFile(dir_ / "good");
    const std::size_t second = kSealedHeaderLength + kSealedChunkLength + kSealedChunkOverhead;
    auto flipped = [&](std::size_t at) {
        std::string bytes = good;
        bytes[at] = static_cast<char>(bytes[at] ^ 0x80);
        return bytes;
    };
    struct Case {
        const char* name;
        std::string bytes;
        const char* expect;
    };
    auto twoFlipped = [&](std::size_t one, std::size_t other) {
        std::string bytes = flipped(one);
        bytes[other] = static_cast<char>(bytes[other] ^ 0x01);
        return bytes;
    };
    const Case cases[] = {
        // Not of the sealed family any more, but too near its magic to be a .lwd file's
        // ciphertext: never decrypted as one (that gave noise one time in 256).
        {"magic family, first byte", flipped(0), "damaged"},
        {"magic family, sixth byte", flipped(5), "damaged"},
        {"magic family, two bytes", twoFlipped(2, 6), "damaged"},
        {"magic version", flipped(7), "damaged"},
        {"algorithm", flipped(8), "damaged"},
        {"opslimit beyond 32", flipped(12), "damaged"},
        {"memlimit beyond 1 GiB", flipped(16), "damaged"},
        {"salt", flipped(17), "wrong-password"},
        {"wrap nonce", flipped(40), "wrong-password"},
        {"wrapped key", flipped(104), "wrong-password"},
        {"stream header", flipped(128), "damaged"},
        {"first chunk", flipped(kSealedHeaderLength), "damaged"},
        {"last chunk", flipped(good.size() - 1), "damaged"},
        {"cut to the header", good.substr(0, kSealedHeaderLength), "damaged"},
        {"cut after the first chunk", good.substr(0, second), "damaged"},
        {"cut by one byte", good.substr(0, good.size() - 1), "damaged"},
        {"one byte more", good + '\0', "damaged"},
        {"last chunk twice", good + good.substr(second), "damaged"},
    };
    const FileKey reader(CipherAlgorithm::AES, kPassword, false);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::WriteFile(dir_ / "changed", c.bytes);
        EXPECT_EQ(Outcome([&] { DecryptFileWithKey(reader, dir_ / "changed", dir_ / "out"); }),
                  c.expect);
        EXPECT_FALSE(fs::exists(dir_ / "out"));
        EXPECT_EQ(PeerOpens(dir_ / "changed", kPassword, dir_ / "out"), 1);
        EXPECT_FALSE(fs::exists(dir_ / "out"));
    }
    EXPECT_EQ(Outcome([&] {
                  DecryptFileWithKey(FileKey(CipherAlgorithm::AES, "another one", false),
                                     dir_ / "good", dir_ / "out");
              }),
              "wrong-password");
    EXPECT_FALSE(fs::exists(dir_ / "out"));
}

// A FIFO named as the file to decrypt is refused without being opened: with nobody writing
// into it, the open would wait for ever where no stop request reaches it. Nothing is written.
TEST_F(SealedFileTest, RefusesAPipeWithoutWaitingForAWriter) {
    ASSERT_EQ(::mkfifo((dir_ / "pipe").c_str(), 0600), 0);
    try {
        DecryptFile(CipherAlgorithm::AES, dir_ / "pipe", dir_ / "out", kPassword, false);
        ADD_FAILURE() << "a FIFO was read";
    } catch (const NotRegularFileError& e) {
        EXPECT_EQ(e.ForPeople(), (dir_ / "pipe").string() + " is not a regular file");
    }
    EXPECT_FALSE(IsSealedFile(dir_ / "pipe"));
    EXPECT_FALSE(fs::exists(dir_ / "out"));
}

// A stop request is honoured before and after the key derivation and between chunks, and
// leaves nothing behind.
TEST_F(SealedFileTest, StopsAroundTheDerivationAndBetweenChunks) {
    test::WriteFile(dir_ / "plain", test::PatternBytes(3 << 20));
    EncryptSealedFile(dir_ / "plain", dir_ / "sealed.lwd", kPassword, kCheap);
    for (const int stopAt : {1, 2, 3}) {
        SCOPED_TRACE(stopAt);
        int calls = 0;
        const ProgressCallback stopping = [&](std::uint64_t, std::uint64_t) {
            if (++calls == stopAt) throw OperationCancelled();
        };
        // Encryption: before the derivation, after it, after the first MiB.
        EXPECT_THROW(EncryptSealedFile(dir_ / "plain", dir_ / "out", kPassword, kCheap, stopping),
                     OperationCancelled);
        EXPECT_EQ(calls, stopAt);
        calls = 0;
        // Decryption: the same three points, the derivation coming after the header is read.
        EXPECT_THROW(DecryptFile(CipherAlgorithm::AES, dir_ / "sealed.lwd", dir_ / "out",
                                 kPassword, false, stopping),
                     OperationCancelled);
        EXPECT_EQ(calls, stopAt);
        EXPECT_EQ(dir_.Entries(), (std::vector<std::string>{"plain", "sealed.lwd"}));
    }
}

// A cost within range that the machine cannot afford is a memory problem, never a wrong password
// or a damaged file, also in the file job's words; a cost out of range is refused before
// anything of its size is asked for.
TEST_F(SealedFileTest, MemoryLimitsAreCheckedBeforeTheMemoryIsTaken) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
#endif
    test::WriteFile(dir_ / "plain", "x");
    EncryptSealedFile(dir_ / "plain", dir_ / "sealed.lwd", kPassword, kCheap);
    std::string bytes = test::ReadFile(dir_ / "sealed.lwd");
    auto withMemory = [&](std::uint32_t kib, const char* name) {
        std::string changed = bytes;
        for (int i = 0; i < 4; ++i) changed[13 + i] = static_cast<char>(kib >> (8 * i));
        test::WriteFile(dir_ / name, changed);
    };
    withMemory(kSealedMemLimitMaxKiB, "gigabyte.lwd");
    withMemory(0xFFFFFFFF, "four-gigabytes.lwd");
    const int code = test::InChild([&] {
        // Room for what the process holds now and a few hundred MiB more, not for a GiB.
        std::ifstream statm("/proc/self/statm");
        std::uint64_t pages = 0;
        statm >> pages;
        const rlim_t limit = pages * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (512u << 20);
        const rlimit tight{limit, limit};
        if (::setrlimit(RLIMIT_AS, &tight) != 0) return 10;
        const FileKey reader(CipherAlgorithm::AES, kPassword, false);
        try {
            DecryptFileWithKey(reader, dir_ / "four-gigabytes.lwd", dir_ / "out");
            return 11;
        } catch (const SealedFileDamaged&) {
        }
        try {
            DecryptFileWithKey(reader, dir_ / "gigabyte.lwd", dir_ / "out");
            return 12;
        } catch (const std::bad_alloc&) {
        } catch (...) {
            return 13;
        }
        // The file job says so in plain words: "wrong password" would send the user trying
        // passwords.
        FileJobRecord record;
        record.mode = FileJobMode::Decrypt;
        record.input = dir_ / "gigabyte.lwd";
        record.output = dir_ / "out";
        record.password = kPassword;
        FileJobEvents quiet;
        quiet.libraryText = [](const std::exception&) {};
        const FileJobOutcome outcome = RunFileJob(record, {}, quiet);
        if (outcome.succeeded || !outcome.errorBox) return 14;
        if (outcome.errorBox->title != "Error decrypting file") return 15;
        return outcome.errorBox->text.starts_with("There was not enough memory to process the "
                                                  "file.")
                   ? 0
                   : 16;
    });
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(fs::exists(dir_ / "out"));
}

// A sealed key has no CBC key: it opens sealed files, and says so for any other.
TEST_F(SealedFileTest, ASealedKeyOpensSealedFilesOnly) {
    test::WriteFile(dir_ / "plain", "text");
    EncryptFile(CipherAlgorithm::AES, dir_ / "plain", dir_ / "cbc.lwd", kPassword, false);
    const FileKey sealed = FileKey::Sealed(kPassword, kCheap);
    EncryptFileWithKey(sealed, dir_ / "plain", dir_ / "sealed.lwd");
    DecryptFileWithKey(sealed, dir_ / "sealed.lwd", dir_ / "back");
    EXPECT_EQ(test::ReadFile(dir_ / "back"), "text");
    EXPECT_THROW(DecryptFileWithKey(sealed, dir_ / "cbc.lwd", dir_ / "back2"), CryptoPP::Exception);
    EXPECT_FALSE(fs::exists(dir_ / "back2"));
}

// A folder sealed in one batch: one salt for all, and decrypting it with an ordinary key of any
// algorithm opens every file; a changed file stops the batch with its own words.
TEST_F(SealedFileTest, FolderBatchesSealAndOpen) {
    const fs::path folder = dir_ / "folder";
    fs::create_directory(folder);
    for (const char* name : {"a.txt", "b.bin", "c"}) test::WriteFile(folder / name, name);
    const auto sealed = EncryptFolderFiles(folder, FileKey::Sealed(kPassword, kCheap), false);
    ASSERT_TRUE(sealed.Complete()) << sealed.error;
    EXPECT_EQ(sealed.done, 3u);
    const std::string salt = test::ReadFile(folder / "a.txt.lwd").substr(17, 16);
    for (const char* name : {"a.txt", "b.bin", "c"}) {
        EXPECT_EQ(test::ReadFile(folder / (std::string(name) + ".lwd")).substr(17, 16), salt);
        fs::remove(folder / name);
    }
    const FileKey reader(CipherAlgorithm::TwoFish, kPassword, true);
    const auto opened = DecryptFolderFiles(folder, reader);
    ASSERT_TRUE(opened.Complete()) << opened.error;
    for (const char* name : {"a.txt", "b.bin", "c"}) {
        EXPECT_EQ(test::ReadFile(folder / name), name);
        fs::remove(folder / name);
    }
    std::string changed = test::ReadFile(folder / "b.bin.lwd");
    changed.back() = static_cast<char>(changed.back() ^ 1);
    test::WriteFile(folder / "b.bin.lwd", changed);
    const auto refused = DecryptFolderFiles(folder, reader);
    EXPECT_TRUE(refused.failed);
    EXPECT_EQ(refused.failedFile, folder / "b.bin.lwd");
    EXPECT_EQ(refused.error, kFileChangedOrDamaged);
    EXPECT_FALSE(refused.fileProblem);
    EXPECT_FALSE(fs::exists(folder / "b.bin"));
}

// The file job names the sealed format in its result line, encrypts with it when asked, and
// tells a wrong password from a changed file.
TEST_F(SealedFileTest, FileJobNamesTheSealedFormatAndItsFailures) {
    test::WriteFile(dir_ / "plain", "job input");
    // The algorithms named do not apply: the sealed format is chosen, or recognised.
    auto job = [&](FileJobMode mode, CipherAlgorithm algorithm, const fs::path& in,
                   const fs::path& out) {
        auto record = std::make_unique<FileJobRecord>();
        record->mode = mode;
        record->algorithm = algorithm;
        record->input = in;
        record->output = out;
        record->password = kPassword;
        return record;
    };
    auto encrypt = job(FileJobMode::Encrypt, CipherAlgorithm::BlowFish, dir_ / "plain",
                       dir_ / "plain.lwd");
    encrypt->sealed = true;
    encrypt->sealedParameters = kCheap;
    auto outcome = RunFileJob(*encrypt, {});
    ASSERT_TRUE(outcome.succeeded);
    EXPECT_EQ(outcome.resultLine, std::string("Encryption completed. Algorithm: ") +
                                      kSealedResultName + "\r\nWritten to " +
                                      (dir_ / "plain.lwd").string());
    EXPECT_TRUE(IsSealedFile(dir_ / "plain.lwd"));

    auto decrypt = job(FileJobMode::Decrypt, CipherAlgorithm::TripleDES, dir_ / "plain.lwd",
                       dir_ / "back");
    FileJobEvents quiet;
    quiet.libraryText = [](const std::exception&) {};
    outcome = RunFileJob(*decrypt, {}, quiet);
    ASSERT_TRUE(outcome.succeeded);
    EXPECT_EQ(outcome.resultLine, std::string("Decryption completed. Algorithm: ") +
                                      kSealedResultName + "\r\nWritten to " +
                                      (dir_ / "back").string());
    EXPECT_EQ(test::ReadFile(dir_ / "back"), "job input");
    fs::remove(dir_ / "back");

    decrypt->password = "wrong one";
    outcome = RunFileJob(*decrypt, {}, quiet);
    ASSERT_TRUE(outcome.errorBox);
    EXPECT_EQ(outcome.errorBox->text, kWrongPassword);
    EXPECT_EQ(outcome.resultLine, std::string("Decryption error. Algorithm: ") + kSealedResultName);

    std::string changed = test::ReadFile(dir_ / "plain.lwd");
    changed[kSealedHeaderLength + 2] ^= 1;
    test::WriteFile(dir_ / "plain.lwd", changed);
    decrypt->password = kPassword;
    outcome = RunFileJob(*decrypt, {}, quiet);
    ASSERT_TRUE(outcome.errorBox);
    EXPECT_EQ(outcome.errorBox->title, "Error decrypting file");
    EXPECT_EQ(outcome.errorBox->text, kFileChangedOrDamaged);
    EXPECT_FALSE(fs::exists(dir_ / "back"));
}

// The one step with nothing to count is announced around itself, once per derivation: when a
// batch's key is made, when a reader first meets a salt (not again for the next file of it), and
// through the file job's events both ways.
TEST_F(SealedFileTest, EachDerivationIsAnnouncedOnce) {
    std::vector<bool> told;
    const KeyDerivationNotice notice = [&](bool deriving) { told.push_back(deriving); };
    const FileKey writer = FileKey::Sealed(kPassword, kCheap, {}, notice);
    EXPECT_EQ(told, (std::vector<bool>{true, false}));

    told.clear();
    SealedKeyCache cache(kPassword);
    cache.NotifyDerivations(notice);
    const SealedSalt salt = SealedKey::RandomSalt();
    cache.Get(kCheap, salt);
    cache.Get(kCheap, salt);
    EXPECT_EQ(told, (std::vector<bool>{true, false}));

    test::WriteFile(dir_ / "plain", test::PatternBytes(70000));
    for (const FileJobMode mode : {FileJobMode::Encrypt, FileJobMode::Decrypt}) {
        SCOPED_TRACE(static_cast<int>(mode));
        told.clear();
        FileJobRecord record;
        record.mode = mode;
        record.input = dir_ / (mode == FileJobMode::Encrypt ? "plain" : "plain.lwd");
        record.output = dir_ / (mode == FileJobMode::Encrypt ? "plain.lwd" : "back");
        record.password = kPassword;
        record.sealed = mode == FileJobMode::Encrypt;
        record.sealedParameters = kCheap;
        FileJobEvents events;
        events.keyDerivation = notice;
        ASSERT_TRUE(RunFileJob(record, {}, events).succeeded);
        EXPECT_EQ(told, (std::vector<bool>{true, false}));
    }
    EXPECT_EQ(test::ReadFile(dir_ / "back"), test::PatternBytes(70000));
}

// The window's cost comes from the settings file, each figure only within what readers accept;
// anything else is the format's default.
TEST_F(SealedFileTest, TheSettingsChooseTheCostWithinWhatReadersAccept) {
    struct Case {
        std::string lines;
        SealedParameters expected;
    };
    const Case cases[] = {
        {"", {3, 262144}},
        {"SealedKdfMemoryMiB=8\nSealedKdfPasses=1\n", {1, 8192}},
        {"SealedKdfMemoryMiB=1024\nSealedKdfPasses=32\n", {32, 1048576}},
        {"SealedKdfMemoryMiB=4\nSealedKdfPasses=0\n", {3, 262144}},
        {"SealedKdfMemoryMiB=2048\nSealedKdfPasses=33\n", {3, 262144}},
        {"SealedKdfMemoryMiB=lots\nSealedKdfPasses=-1\n", {3, 262144}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        test::WriteFile(dir_ / kSettingsFile, c.lines);
        EXPECT_EQ(SealedParametersFrom(Settings::Load(dir_.path())), c.expected);
    }
}

}  // namespace
}  // namespace lockwarden
