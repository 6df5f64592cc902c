/*
 * Drives the lockwarden-cli "stego" subcommands capacity, hide and find as separate processes
 * through RunCli. Each test checks their standard output, error text, exit codes and the files
 * left in a temporary folder. Each test first copies its pictures from the stego vector folder
 * into the fixture's TempDir, so results and extracted files land beside copies and never beside
 * the vectors. The exit codes checked are 0 for success, 1 when find sees nothing, 2 for usage
 * errors and refused overwrites, and 3 for files that cannot be read, loaded or written.
 */
#include "CliRunner.h"

#include "../unit/TestSupport.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <string>
#include <vector>

namespace lockwarden::test {
namespace {

namespace fs = std::filesystem;

// Prepared pictures, some carrying files hidden elsewhere, from the folder the build names in
// LOCKWARDEN_VECTOR_DIR.
const fs::path kStegoVectors = fs::path(LOCKWARDEN_VECTOR_DIR) / "stego";

class StegoCommand : public ::testing::Test {
protected:
    TempDir dir_;

    // Copies one vector into the temporary folder and returns its path; std::filesystem::copy_file
    // throws when the target exists, so a name can be copied only once per test.
    std::string Copy(const std::string& name) {
        fs::copy_file(kStegoVectors / name, dir_ / name);
        return (dir_ / name).string();
    }
};

TEST_F(StegoCommand, CapacityPrintsSizeAndCapacityPerMode) {
    const std::string image = Copy("bits1.png");  // 40 x 30
    struct Case {
        std::vector<std::string> options;
        std::string capacity;
    };
    // For the 40 x 30 picture (1200 pixels) the expected capacity is 400 with no options, 600 with
    // two bits or with four bits scattered, and 150 with scattering alone.
    for (const auto& c : {Case{{}, "400"}, Case{{"--bits", "2"}, "600"},
                          Case{{"--bits", "4", "--scatter"}, "600"}, Case{{"--scatter"}, "150"}}) {
        std::vector<std::string> args{"stego", "capacity", image};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const auto r = RunCli({args});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, "width: 40\nheight: 30\ncapacity: " + c.capacity + "\n");
    }
    // Three bits is not an accepted choice, so it is a usage error; a picture that is not there is
    // a file error.
    EXPECT_EQ(RunCli({{"stego", "capacity", image, "--bits", "3"}}).exitCode, 2);
    EXPECT_EQ(RunCli({{"stego", "capacity", (dir_ / "missing.png").string()}}).exitCode, 3);
}

// A 65-byte PNG claiming 30000 x 30000 pixels is refused from its header, by every command that
// loads a picture, and a smaller limit in the settings refuses a picture that passes it.
TEST_F(StegoCommand, PicturesThatClaimTooManyPixelsAreRefused) {
    const std::string lying = Copy("lying_30000.png");
    WriteFile(dir_ / "secret.txt", "secret");
    // 30000 x 30000 pixels at 3 bytes each come to about 2575 MiB, far above the default limit of
    // 600 MiB.
    const std::string reason =
        "lockwarden-cli: Error loading image: the picture is 30000 x 30000 pixels: loading it "
        "would take 2575 MiB of memory, more than the 600 MiB allowed (ImageLimitMiB in "
        "Settings/lockwarden.ini)\n";
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"stego", "capacity", lying},
             {"stego", "hide", lying, (dir_ / "secret.txt").string()},
             {"stego", "find", lying}}) {
        SCOPED_TRACE(args[1]);
        // Each command gets a password, so the refusal checked is the picture's and not a missing
        // password's.
        CliRun run(args, "harbour vintage ledger");
        // The home folder named here does not exist yet, so no settings file lowers the default
        // limit.
        run.extraVariables = {"LOCKWARDEN_HOME=" + (dir_ / "home").string()};
        const auto r = RunCli(run);
        EXPECT_EQ(r.exitCode, 3);
        EXPECT_EQ(r.err, reason);
        EXPECT_EQ(r.out, "");
    }
    // hide wrote nothing under its default output name, the picture's stem followed by "_steg".
    EXPECT_FALSE(fs::exists(dir_ / "lying_30000_steg.png"));

    fs::create_directories(dir_ / "home" / "Settings");
    WriteFile(dir_ / "home" / "Settings" / "lockwarden.ini", "ImageLimitMiB=1\n");
    CliRun limited({"stego", "capacity", Copy("bits1.png")});
    limited.extraVariables = {"LOCKWARDEN_HOME=" + (dir_ / "home").string()};
    // 40 x 30 pixels at 3 bytes each are 3600 bytes, within even a 1 MiB limit.
    EXPECT_EQ(RunCli(limited).exitCode, 0);  // 40 x 30
    const fs::path large = dir_ / "large.png";
    // A genuine PNG made by hide, so the later refusal can only come from the rewritten size and
    // not from damaged data.
    ASSERT_EQ(RunCli({{"stego", "hide", Copy("plain.png"), (dir_ / "secret.txt").string(), "-o",
                       large.string()},
                      "password"})
                  .exitCode,
              0);
    std::string png = ReadFile(large);
    // The same picture, its header claiming 1000 x 1000 (3 MiB at 24 bits), with the header's
    // check sum made again.
    png.replace(16, 8, std::string("\0\0\x03\xe8\0\0\x03\xe8", 8));
    // The IHDR check sum covers the chunk's 4-byte type and 13 data bytes: the 17 bytes from
    // offset 12, after the 8-byte signature and the 4-byte length. Width and height, replaced
    // above, are its first data bytes, at 16 and 20.
    const auto* header = reinterpret_cast<const Bytef*>(png.data() + 12);
    const uLong crc = ::crc32(0, header, 17);
    // The check sum is stored big-endian right after those bytes, at 12 + 17 = 29: i = 0 writes
    // bits 24 to 31, and i = 3 writes the lowest byte.
    for (int i = 0; i < 4; ++i) png[29 + static_cast<std::size_t>(i)] = static_cast<char>(crc >> (24 - 8 * i));
    WriteFile(large, png);
    limited.args = {"stego", "capacity", large.string()};
    const auto r = RunCli(limited);
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_NE(r.err.find("1000 x 1000 pixels"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("more than the 1 MiB allowed"), std::string::npos) << r.err;
}

TEST_F(StegoCommand, HideThenFindAndExtract) {
    const std::string image = Copy("plain.png");  // 30 x 20
    WriteFile(dir_ / "secret.txt", "a short secret");
    // hide with four bits, scattering, start row 3 and BMP output; without -o the result is named
    // after the picture with "_steg" and the new extension.
    auto r = RunCli({{"stego", "hide", image, (dir_ / "secret.txt").string(), "--bits", "4",
                      "--scatter", "--row", "3", "--bmp"},
                     "steg password"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string output = (dir_ / "plain_steg.bmp").string();
    EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), "output: " + output + "\n");
    // Only the presence of the pixels diff line is checked, not its count.
    EXPECT_NE(r.out.find("\npixels diff: "), std::string::npos);

    fs::create_directory(dir_ / "out");
    // Removing the original makes sure the file read back below can only have come from
    // extraction.
    fs::remove(dir_ / "secret.txt");
    // find gets only the password: the bit count and scattering it reports are read from the
    // picture, and must match what hide used.
    r = RunCli({{"stego", "find", output, "--extract", "-o", (dir_ / "out").string()},
                "steg password"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "name: secret.txt\nsize: 14\nbits: 4\nscattering: on\nextracted: " +
                         (dir_ / "out" / "secret.txt").string() + "\n");
    EXPECT_EQ(ReadFile(dir_ / "out" / "secret.txt"), "a short secret");

    // Extracting again over the file needs --force.
    r = RunCli({{"stego", "find", output, "--extract", "-o", (dir_ / "out").string()},
                "steg password"});
    // An existing file of the extracted name is refused as a usage error.
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(RunCli({{"stego", "find", output, "--extract", "--force", "-o",
                       (dir_ / "out").string()},
                      "steg password"})
                  .exitCode,
              0);
}

TEST_F(StegoCommand, FindsFilesOfTheIndependentVectors) {
    const std::string image = Copy("scatter2_row2.png");
    // Without -o the extracted file is written beside the picture.
    const auto r = RunCli({{"stego", "find", image, "--extract"}, "scattered two"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The comparison stops at "extracted", whose line carries the temporary path.
    EXPECT_EQ(r.out.substr(0, r.out.find("extracted")),
              "name: s2.txt\nsize: 77\nbits: 2\nscattering: on\n");
    EXPECT_EQ(ReadFile(dir_ / "s2.txt"), PatternBytes(77));
}

TEST_F(StegoCommand, NothingFoundOrRefusedWritesNothing) {
    const std::string plain = Copy("plain.png");
    const std::string hostile = Copy("hostile_name.png");
    fs::create_directory(dir_ / "in");
    struct Case {
        std::vector<std::string> args;
        std::string password;
        int exitCode;
    };
    const std::vector<Case> cases = {
        {{"stego", "find", plain, "--extract"}, "hidden one", 1},
        {{"stego", "find", hostile, "--extract", "-o", (dir_ / "in").string()}, "hostile name", 3},
        {{"stego", "find", hostile}, "hostile name", 3},
        {{"stego", "find", (dir_ / "missing.png").string()}, "hidden one", 3},
        // 1000 bytes do not fit a 30 x 20 picture.
        {{"stego", "hide", plain, hostile}, "hidden one", 2},
    };
    for (const auto& c : cases) {
        const auto r = RunCli({c.args, c.password});
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_EQ(r.out, "");
        // Every case must leave the folder as it was, with no extracted file and no hidden result
        // such as plain_steg.png.
        EXPECT_EQ(dir_.Entries(), (std::vector<std::string>{"hostile_name.png", "in", "plain.png"}));
        EXPECT_TRUE(fs::is_empty(dir_ / "in"));
    }
}

// The result never replaces the picture or the file it hides, whatever the name it is given;
// an extracted file never replaces the picture it came from.
TEST_F(StegoCommand, NeverWritesOverItsInputs) {
    const std::string image = Copy("plain.png");
    const std::string picture = ReadFile(image);
    WriteFile(dir_ / "secret.txt", "a short secret");
    // The hard link is the same file under another name, so refusing it takes comparing the files
    // themselves and not their paths.
    fs::create_hard_link(dir_ / "secret.txt", dir_ / "secret-link.txt");
    for (const std::string& output :
         {image, (dir_ / "secret.txt").string(), (dir_ / "secret-link.txt").string()}) {
        SCOPED_TRACE(output);
        // --force lets an existing output be replaced, yet an output that is one of the inputs is
        // still refused, with exit code 3.
        const auto r = RunCli({{"stego", "hide", image, (dir_ / "secret.txt").string(), "-o",
                                output, "--force"},
                               "steg password"});
        EXPECT_EQ(r.exitCode, 3);
        EXPECT_EQ(r.err, "lockwarden-cli: the output file is the input file: " + output + "\n");
    }
    EXPECT_EQ(ReadFile(image), picture);
    EXPECT_EQ(ReadFile(dir_ / "secret.txt"), "a short secret");

    // A picture that carries a file of its own name, extracted beside itself.
    fs::create_directory(dir_ / "carrier");
    fs::create_directory(dir_ / "other");
    WriteFile(dir_ / "other" / "holiday.png", "hidden under the picture's own name");
    // Hides a file named holiday.png into a carrier of the same name, kept in a separate folder.
    ASSERT_EQ(RunCli({{"stego", "hide", image, (dir_ / "other" / "holiday.png").string(), "-o",
                       (dir_ / "carrier" / "holiday.png").string()},
                      "steg password"})
                  .exitCode,
              0);
    const std::string carrier = ReadFile(dir_ / "carrier" / "holiday.png");
    // With no -o the file would be extracted beside the picture under the picture's own name, and
    // --force still does not let it replace the picture.
    const auto r = RunCli({{"stego", "find", (dir_ / "carrier" / "holiday.png").string(),
                            "--extract", "--force"},
                           "steg password"});
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.err, "lockwarden-cli: the output file is the input file: " +
                         (dir_ / "carrier" / "holiday.png").string() + "\n");
    EXPECT_EQ(ReadFile(dir_ / "carrier" / "holiday.png"), carrier);
}

// The manual's exit codes: a name the format cannot carry is a usage error, and results that
// cannot reach standard output are a failure, not a success nobody saw.
TEST_F(StegoCommand, ExitCodesFollowTheManual) {
    const std::string image = Copy("plain.png");
    // One character over the 64 that a hidden file's name may have.
    const std::string longName = std::string(65, 'n');
    WriteFile(dir_ / longName, "x");
    auto r = RunCli({{"stego", "hide", image, (dir_ / longName).string()}, "harbour vintage ledger"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err, "lockwarden-cli: File name length should be maximum 64 characters\n");

    // The fourth field sends standard output to /dev/full, where every write fails with ENOSPC;
    // the command must report that and exit 3 rather than 0.
    r = RunCli({{"stego", "capacity", image}, {}, {}, "/dev/full"});
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.err, "lockwarden-cli: cannot write standard output: No space left on device\n");
    WriteFile(dir_ / "secret.txt", "a short secret");
    // The same holds for hide, whose result file can be written while its report cannot.
    r = RunCli({{"stego", "hide", image, (dir_ / "secret.txt").string()}, "steg password", {},
                "/dev/full"});
    EXPECT_EQ(r.exitCode, 3);
}

// The name found in a picture comes from whoever made it: printed escaped.
TEST_F(StegoCommand, FoundNamesAreShownEscaped) {
    const std::string image = Copy("plain.png");
    // A name whose bytes include characters that find is expected to print as escapes.
    const std::string name = "bill\xc2\x9b" "2J\xe2\x80\xaetxt.exe";
    WriteFile(dir_ / name, "x");
    ASSERT_EQ(RunCli({{"stego", "hide", image, (dir_ / name).string()}, "steg password"}).exitCode,
              0);
    const auto r = RunCli({{"stego", "find", (dir_ / "plain_steg.png").string()}, "steg password"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(r.out.starts_with("name: bill\\u009b2J\\u202etxt.exe\n")) << r.out;
}

}  // namespace
}  // namespace lockwarden::test
