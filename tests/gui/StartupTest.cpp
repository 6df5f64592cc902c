// Start-up: registration switches, the self-check, the decryption program's start, and the
// build step that packs the decryption program into the main program.

#include "GuiTestSupport.h"

#include "app/CUtilityModule.h"
#include "cipher/AppendedFile.h"
#include "stub/StubDialog.h"
#include "ui_StubDialog.h"

#include <QApplication>
#include <QProcess>

namespace lockwarden::test {
namespace {

std::vector<std::string> Entries(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    if (!std::filesystem::exists(folder)) return names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        names.push_back(entry.path().string());
    }
    return names;
}

TEST(StartupTest, RegistrationSwitchesAreHandledWithoutAWindow) {
    const ScriptedMessageBoxes boxes;
    const TempDir folder;
    const IntegrationFolders folders{folder / "data", folder / "config", folder / "system"};
    const auto windowsBefore = QApplication::topLevelWidgets().size();

    EXPECT_EQ(CUtilityModule::HandleRegistrationSwitch({"/RegServerPerUser"}, "/opt/lw/lockwarden",
                                                       folders),
              std::optional<int>(0));
    EXPECT_FALSE(Entries(folder / "data").empty());

    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{}, {"report.lwd"}, {"-verbose"}, {"RegServer"}}) {
        EXPECT_EQ(CUtilityModule::HandleRegistrationSwitch(arguments, "/opt/lw/lockwarden",
                                                           folders),
                  std::nullopt)
            << (arguments.empty() ? std::string("(none)") : arguments[0]);
    }
    EXPECT_EQ(QApplication::topLevelWidgets().size(), windowsBefore);
    EXPECT_TRUE(boxes.Shown().empty());
}

TEST(StartupTest, TheProgramRegistersWithNoDisplayAtAll) {
    const TempDir folder;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("DISPLAY");
    environment.remove("WAYLAND_DISPLAY");
    // A window system that cannot start here: making the application object would end the run.
    environment.insert("QT_QPA_PLATFORM", "xcb");
    environment.insert("XDG_DATA_HOME", TextFromPath(folder / "data"));
    environment.insert("XDG_CONFIG_HOME", TextFromPath(folder / "config"));
    QProcess program;
    program.setProcessEnvironment(environment);
    program.start(LOCKWARDEN_APP_PATH, {"-REGSERVERPERUSER"});
    ASSERT_TRUE(program.waitForFinished(60000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
}

TEST(StartupTest, AnUnpackagedProgramSaysApplicationErrorAndEnds) {
    // This test program carries no decryption program, as a broken installation would not.
    const ScriptedMessageBoxes boxes;
    EXPECT_EQ(CUtilityModule().RunMainWindow(QString()), 0);
    EXPECT_EQ(boxes.Shown(),
              (std::vector<ShownMessage>{{"App error", "Application error", MessageIcon::Error}}));
    EXPECT_EQ(AppFolder(), PathFromText(qEnvironmentVariable("LOCKWARDEN_HOME")));
}

TEST(StartupTest, TheDecryptionProgramWithoutContentSaysSoAndEnds) {
    const ScriptedMessageBoxes boxes;
    EXPECT_NE(RunStubWindow(), 0);
    EXPECT_EQ(boxes.Shown(),
              (std::vector<ShownMessage>{{"Error", "No content", MessageIcon::Error}}));
}

TEST(StartupTest, TheDecryptionProgramWindowHasItsControls) {
    StubDialog window;
    Ui::StubDialog& ui = window.Controls();
    EXPECT_EQ(window.windowTitle(), "Lockwarden decrypt content");
    EXPECT_EQ(ui.passwordGroup->title(), "Password or PassPhrase");
    EXPECT_EQ(ui.promptLabel->text(), "Please enter Password or PassPhrase to decrypt content");
    EXPECT_EQ(ui.decryptButton->text(), "&Decrypt file");
    EXPECT_EQ(ui.quitButton->text(), "&Quit");
    EXPECT_EQ(ui.passwordEdit->maxLength(), 56);
    ui.passwordEdit->setText("typed");
    ui.hideCheck->click();
    EXPECT_EQ(ui.passwordEdit->echoMode(), QLineEdit::Password);
    ui.hideCheck->click();
    EXPECT_EQ(ui.passwordEdit->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(ui.passwordEdit->text(), "typed");
}

TEST(StartupTest, TheBuiltProgramCarriesTheDecryptionProgram) {
    const TempDir folder;
    std::string name;
    ASSERT_EQ(ExtractAppendedFile(LOCKWARDEN_APP_PATH, folder / "carried", &name), kExtractDone);
    EXPECT_EQ(name, "Utility.exe");
    EXPECT_EQ(ReadFile(folder / "carried"), ReadFile(LOCKWARDEN_STUB_PATH));
}

}  // namespace
}  // namespace lockwarden::test
