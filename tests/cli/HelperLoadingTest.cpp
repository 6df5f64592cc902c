// Which libraries each command loads: FreeImage and libcurl (and the helper libraries that
// link them) only for the commands that use them, so every other command starts without them;
// and a command whose helper cannot be loaded fails with its reason instead of crashing.

#include "CliRunner.h"

#include "../unit/TestSupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace lockwarden::test {
namespace {

namespace fs = std::filesystem;

const fs::path kStegoVectors = fs::path(LOCKWARDEN_VECTOR_DIR) / "stego";
constexpr char kPictureHelper[] = "liblockwarden-freeimage.so";
constexpr char kWebHelper[] = "liblockwarden-curl.so";

class HelperLoading : public ::testing::Test {
protected:
    TempDir dir_;

    // Runs the command with the loader reporting every library it loads (LD_DEBUG=libs) and
    // returns that report.
    std::string LoadedBy(const std::vector<std::string>& args, int expectedExit = 0) {
        const fs::path report = dir_ / "loader";
        CliRun run(args, "helper password");
        run.extraVariables = {"LD_DEBUG=libs", "LD_DEBUG_OUTPUT=" + report.string(),
                              "LOCKWARDEN_HOME=" + (dir_ / "home").string(),
                              "LOCKWARDEN_SERVICE=http://127.0.0.1:1/"};
        const auto r = RunCli(run);
        EXPECT_EQ(r.exitCode, expectedExit) << r.err;
        std::string loaded;
        for (const auto& entry : fs::directory_iterator(dir_.path())) {
            if (entry.path().filename().string().starts_with("loader.")) {
                loaded += ReadFile(entry.path());
                fs::remove(entry.path());
            }
        }
        EXPECT_NE(loaded.find("calling init: "), std::string::npos) << "no loader report";
        return loaded;
    }
};

TEST_F(HelperLoading, OnlyTheCommandsThatNeedThemLoadPicturesAndHttp) {
    WriteFile(dir_ / "plain.txt", "x");
    ASSERT_EQ(RunCli({{"encrypt", (dir_ / "plain.txt").string(), "-o",
                       (dir_ / "plain.lwd").string()},
                      "helper password"})
                  .exitCode,
              0);
    const std::vector<std::vector<std::string>> light = {
        {"--version"},
        {"encrypt", (dir_ / "plain.txt").string(), "-o", (dir_ / "again.lwd").string()},
        {"decrypt", (dir_ / "plain.lwd").string(), "-o", (dir_ / "back.txt").string()},
        {"hash", "--quiet", (dir_ / "plain.txt").string()},
    };
    for (const auto& args : light) {
        SCOPED_TRACE(args[0]);
        const std::string loaded = LoadedBy(args);
        for (const char* library : {kPictureHelper, kWebHelper, "libfreeimage", "libcurl"}) {
            EXPECT_EQ(loaded.find(library), std::string::npos) << library << " was loaded";
        }
    }

    fs::copy_file(kStegoVectors / "plain.png", dir_ / "plain.png");
    const std::string pictures = LoadedBy({"stego", "capacity", (dir_ / "plain.png").string()});
    EXPECT_NE(pictures.find(kPictureHelper), std::string::npos);
    EXPECT_NE(pictures.find("libfreeimage"), std::string::npos);
    EXPECT_EQ(pictures.find("libcurl"), std::string::npos);

    // Nothing listens on port 1: the request fails after libcurl was loaded to make it.
    const std::string web = LoadedBy({"forum", "get", "helpers"}, 1);
    EXPECT_NE(web.find(kWebHelper), std::string::npos);
    EXPECT_NE(web.find("libcurl"), std::string::npos);
    EXPECT_EQ(web.find("libfreeimage"), std::string::npos);
}

// An installation moved elsewhere (the program copied into bin/ of a new folder) uses the
// helpers of its own lib/lockwarden/helpers; when one there is missing or damaged, the commands
// that need it end with exit code 3 and the reason, never a crash or a hang, and every other
// command works as before.
TEST_F(HelperLoading, EachInstallationUsesItsOwnHelpersAndNamesAMissingOne) {
    const fs::path bin = dir_ / "moved" / "bin";
    const fs::path helpers = (bin / LOCKWARDEN_HELPER_DIR_FROM_PROGRAM).lexically_normal();
    const fs::path built =
        (fs::path(LOCKWARDEN_CLI_PATH).parent_path() / LOCKWARDEN_HELPER_DIR_FROM_PROGRAM)
            .lexically_normal();
    ASSERT_TRUE(fs::is_regular_file(built / kPictureHelper)) << built;
    fs::create_directories(bin);
    fs::create_directories(helpers);
    fs::copy_file(LOCKWARDEN_CLI_PATH, bin / "lockwarden-cli");
    fs::copy_file(kStegoVectors / "plain.png", dir_ / "plain.png");
    WriteFile(dir_ / "plain.txt", "x");
    const auto run = [&](std::vector<std::string> args) {
        CliRun r(std::move(args), "helper password");
        r.program = (bin / "lockwarden-cli").string();
        r.unsetVariables = {"LD_LIBRARY_PATH"};
        r.extraVariables = {"LOCKWARDEN_HOME=" + (dir_ / "home").string(),
                            "LOCKWARDEN_SERVICE=http://127.0.0.1:1/"};
        return RunCli(r);
    };
    const fs::path picture = helpers / kPictureHelper;
    const std::string cannot =
        "lockwarden-cli: Error loading image: cannot work with pictures: the helper library "
        "could not be loaded (";

    // Every way the picture helper can be damaged; the web helper is missing throughout.
    const std::string realHelper = ReadFile(built / kPictureHelper);
    struct Damage {
        const char* name;
        std::function<void()> make;
        std::string reason;  // what the loader says, inside the parentheses
    };
    const Damage damages[] = {
        {"renamed away", [&] { fs::remove(picture); },
         std::string(kPictureHelper) + ": cannot open shared object file: No such file or directory"},
        {"zero bytes", [&] { WriteFile(picture, ""); }, picture.string() + ": file too short"},
        {"not a library", [&] { WriteFile(picture, "not a library"); },
         picture.string() + ": file too short"},
        {"cut short", [&] { WriteFile(picture, realHelper.substr(0, 4096)); },
         picture.string() + ": damaged, it ends after 4096 bytes where its contents need "},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(picture.c_str(), 0600), 0); },
         picture.string() + ": not a library file"},
        {"a folder", [&] { fs::create_directory(picture); },
         picture.string() + ": not a library file"},
    };
    for (const auto& damage : damages) {
        SCOPED_TRACE(damage.name);
        fs::remove_all(picture);
        damage.make();

        auto r = run({"stego", "capacity", (dir_ / "plain.png").string()});
        EXPECT_EQ(r.exitCode, 3);
        EXPECT_TRUE(r.err.starts_with(cannot + damage.reason)) << r.err;
        EXPECT_TRUE(r.err.ends_with("); reinstall Lockwarden\n")) << r.err;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
        EXPECT_EQ(r.out, "");

        r = run({"forum", "get", "helpers"});
        EXPECT_EQ(r.exitCode, 3);
        EXPECT_EQ(r.err, std::string("lockwarden-cli: cannot work with the web service: the "
                                     "helper library could not be loaded (") +
                             kWebHelper +
                             ": cannot open shared object file: No such file or directory); "
                             "reinstall Lockwarden\n");

        r = run({"encrypt", (dir_ / "plain.txt").string(), "-o", (dir_ / "plain.lwd").string()});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        r = run({"decrypt", (dir_ / "plain.lwd").string(), "-o", (dir_ / "back.txt").string()});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(ReadFile(dir_ / "back.txt"), "x");
        r = run({"hash", "--quiet", (dir_ / "plain.txt").string()});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.out.find("SHA256: "), std::string::npos) << r.out;
        fs::remove(dir_ / "plain.lwd");
        fs::remove(dir_ / "back.txt");
    }

    // The same installation with its helper in place: the picture is read from there.
    fs::remove_all(picture);
    fs::copy_file(built / kPictureHelper, picture);
    auto r = run({"stego", "capacity", (dir_ / "plain.png").string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "width: 30\nheight: 20\ncapacity: 200\n");
}

}  // namespace
}  // namespace lockwarden::test
