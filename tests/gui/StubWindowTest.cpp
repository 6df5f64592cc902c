// The self-decrypting program: its window decrypting what it carries, its refusals, and the
// choice of the terminal when no window can be opened.

#include "GuiTestSupport.h"
#include "ProcessingDriver.h"

#include "cipher/FileCipher.h"
#include "jobs/FileJob.h"
#include "stub/StubDialog.h"
#include "stub/StubText.h"
#include "ui_StubDialog.h"

#include <QProcess>
#include <QProcessEnvironment>

namespace lockwarden::test {
namespace {

namespace fs = std::filesystem;

// Used both to encrypt the carried file and, in the tests that succeed, to decrypt it.
const std::string kPassword = "carried password";

// Each test gets a fresh temporary folder and scripted message boxes that record each box shown.
class StubWindowTest : public testing::Test {
protected:
    // A self-decrypting executable of `content` under the name plans.txt, made from the
    // decryption program that the built main program carries.
    fs::path MakeExecutable(const std::string& content) {
        fs::create_directories(folder / "made");
        WriteFile(folder / "plans.txt", content);
        // The plaintext is encrypted with AES into payload, which is then joined to the decryption
        // program at the path the build passes in. The result goes into a separate made folder, so
        // its output can be told apart.
        EncryptFileAES(folder / "plans.txt", folder / "payload", kPassword, true);
        const fs::path made = folder / "made" / "plans.txt (Lockwarden).exe";
        BuildSelfDecryptingExecutable(LOCKWARDEN_APP_PATH, folder / "payload", folder / "plans.txt",
                                      made);
        return made;
    }

    // Types the password into the window of `executable` and presses "&Decrypt file".
    std::vector<ProcessingSeen> Decrypt(const fs::path& executable, const QString& password) {
        // The processing driver is created before the click so it records each processing window
        // the decryption opens. An empty result means no decryption was started.
        StubDialog window(executable);
        window.show();
        window.Controls().passwordEdit->setText(password);
        ProcessingDriver driver;
        window.Controls().decryptButton->click();
        EXPECT_TRUE(window.isVisible());  // open for another attempt
        return driver.seen;
    }

    TempDir folder;
    ScriptedMessageBoxes boxes;
    NormalKeySize keySize;
};

TEST_F(StubWindowTest, DecryptsBesideItselfUnderTheStoredName) {
    const fs::path made = MakeExecutable("secret plans");
    // An older plans.txt already beside the program is replaced without any box.
    WriteFile(folder / "made" / "plans.txt", "an older version");
    const auto seen = Decrypt(made, QString::fromStdString(kPassword));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].title, "Completed");
    // One processing window, ending Completed with AES-256, offering to open the result but not to
    // unzip it.
    EXPECT_EQ(seen[0].status, "Decryption completed. Algorithm: AES-256");
    EXPECT_TRUE(seen[0].openShown);
    EXPECT_FALSE(seen[0].unzipShown);
    EXPECT_TRUE(boxes.Shown().empty());
    EXPECT_EQ(ReadFile(folder / "made" / "plans.txt"), "secret plans");
}

TEST_F(StubWindowTest, AWrongPasswordSaysSoAndLeavesNothing) {
    const fs::path made = MakeExecutable("secret plans");
    const auto seen = Decrypt(made, "not the password");
    ASSERT_EQ(seen.size(), 1u);
    // A wrong password shows one error box, and the processing window ends with a decryption error
    // and no offer to open.
    EXPECT_EQ(boxes.Shown(), (std::vector<ShownMessage>{{"Error decrypting file", "Wrong password.",
                                                         MessageIcon::Error}}));
    EXPECT_EQ(seen[0].status, "Decryption error. Algorithm: AES-256");
    EXPECT_FALSE(seen[0].openShown);
    // The top folder holds only what the test itself made, and the made folder only the program,
    // so no partial output was left.
    EXPECT_EQ(folder.Entries(), (std::vector<std::string>{"made", "payload", "plans.txt"}));
    EXPECT_EQ(std::distance(fs::directory_iterator(folder / "made"), fs::directory_iterator()), 1);
}

TEST_F(StubWindowTest, RefusalsComeBeforeAnyDecryption) {
    const fs::path made = MakeExecutable("secret plans");
    WriteFile(folder / "plain program", "carries nothing");
    // Each case names the program run, the password typed and the one box expected.
    const struct {
        fs::path executable;
        QString password;
        ShownMessage box;
    } cases[] = {
        {made,
         "abcd",
         {"Password length", "Password length should be at least 5 characters.",
          MessageIcon::Warning}},
        {folder / "plain program",
         QString::fromStdString(kPassword),
         {"Error", "Error extracting file", MessageIcon::Error}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.box.text.toStdString());
        boxes.Clear();
        // Both refusals come before any processing window: a 4-character password is too short,
        // and a program carrying nothing cannot extract anything.
        EXPECT_TRUE(Decrypt(c.executable, c.password).empty());
        EXPECT_EQ(boxes.Shown(), std::vector<ShownMessage>{c.box});
    }
    // Neither case wrote the decrypted file.
    EXPECT_FALSE(fs::exists(folder / "made" / "plans.txt"));
}

TEST(StubTextMode, IsChosenWhenNoWindowCanOpen) {
    // Each case gives arguments, DISPLAY, WAYLAND_DISPLAY, QT_QPA_PLATFORM and the expected
    // choice. --text forces the terminal, as do no display at all, offscreen, or a platform whose
    // display is unset. A list with one usable entry opens a window; an unknown platform uses the
    // terminal.
    const struct {
        std::vector<std::string> arguments;
        DisplayEnvironment environment;
        bool terminal;
    } cases[] = {
        {{}, {":0", "", ""}, false},
        {{}, {"", "wayland-0", ""}, false},
        {{"--text"}, {":0", "wayland-0", ""}, true},
        {{}, {"", "", ""}, true},
        {{}, {"", "", "offscreen"}, true},
        {{}, {"", "wayland-0", "xcb"}, true},
        {{}, {":0", "", "wayland"}, true},
        {{}, {":0", "", "wayland;xcb:nograb"}, false},
        {{}, {":0", "", "no-such-platform"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("DISPLAY=" + c.environment.display + " WAYLAND_DISPLAY=" +
                     c.environment.waylandDisplay + " QT_QPA_PLATFORM=" + c.environment.platform);
        EXPECT_EQ(UsesTerminal(c.arguments, c.environment), c.terminal);
    }
}

TEST(StubTextMode, TheProgramWithoutContentSaysSoOnTheTerminal) {
    // Starts from the real environment with the three display variables removed.
    QProcessEnvironment noDisplay = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        noDisplay.remove(name);
    }
    QProcessEnvironment unusablePlatform = noDisplay;
    unusablePlatform.insert("WAYLAND_DISPLAY", "wayland-lockwarden-test");
    // Asks for xcb where only a Wayland display is set, which chooses the terminal.
    unusablePlatform.insert("QT_QPA_PLATFORM", "xcb");
    const struct {
        QStringList arguments;
        QProcessEnvironment environment;
    } cases[] = {
        {{"--text"}, QProcessEnvironment::systemEnvironment()},
        {{}, noDisplay},
        {{}, unusablePlatform},
    };
    for (const auto& c : cases) {
        QProcess program;
        program.setProcessEnvironment(c.environment);
        program.start(LOCKWARDEN_STUB_PATH, c.arguments);
        // Each run ends normally with exit code 1, and standard error holds exactly the 'No
        // content' line.
        ASSERT_TRUE(program.waitForFinished(60000));
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), 1);
        EXPECT_EQ(program.readAllStandardError(), "No content\n");
    }
}

}  // namespace
}  // namespace lockwarden::test
