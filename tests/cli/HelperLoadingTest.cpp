// Which libraries each command loads: FreeImage and libcurl (and the helper libraries that
// link them) only for the commands that use them, so every other command starts without them;
// and a command whose helper cannot be loaded fails with its reason instead of crashing.

#include "CliRunner.h"

#include "../unit/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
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
// helpers of its own lib/lockwarden; when one there is damaged or missing, the commands that
// need it end with exit code 3 and the reason, and every other command works as before.
TEST_F(HelperLoading, EachInstallationUsesItsOwnHelpersAndNamesAMissingOne) {
    const fs::path bin = dir_ / "moved" / "bin";
    const fs::path helpers = (bin / LOCKWARDEN_HELPER_DIR_FROM_PROGRAM).lexically_normal();
    const fs::path built =
        (fs::path(LOCKWARDEN_CLI_PATH).parent_path() / LOCKWARDEN_HELPER_DIR_FROM_PROGRAM)
            .lexically_normal();
    fs::create_directories(bin);
    fs::create_directories(helpers);
    fs::copy_file(LOCKWARDEN_CLI_PATH, bin / "lockwarden-cli");
    WriteFile(helpers / kPictureHelper, "not a library");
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

    auto r = run({"stego", "capacity", (dir_ / "plain.png").string()});
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.err, "lockwarden-cli: Error loading image: cannot work with pictures: the helper "
                     "library could not be loaded (" +
                         (helpers / kPictureHelper).string() +
                         ": file too short); reinstall Lockwarden\n");
    EXPECT_EQ(r.out, "");

    r = run({"forum", "get", "helpers"});
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.err, std::string("lockwarden-cli: cannot work with the web service: the helper "
                                 "library could not be loaded (") +
                         kWebHelper +
                         ": cannot open shared object file: No such file or directory); "
                         "reinstall Lockwarden\n");

    r = run({"encrypt", (dir_ / "plain.txt").string(), "-o", (dir_ / "plain.lwd").string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    r = run({"hash", "--quiet", (dir_ / "plain.txt").string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("SHA256: "), std::string::npos) << r.out;

    // The same installation with its helper in place: the picture is read from there.
    fs::copy_file(built / kPictureHelper, helpers / kPictureHelper,
                  fs::copy_options::overwrite_existing);
    r = run({"stego", "capacity", (dir_ / "plain.png").string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "width: 30\nheight: 20\ncapacity: 200\n");
}

}  // namespace
}  // namespace lockwarden::test
