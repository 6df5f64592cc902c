// Start-up: registration switches, the self-check, and the decryption program the main program
// carries.

#include "GuiTestSupport.h"

#include "app/CUtilityModule.h"

#include <QApplication>
#include <QProcess>

namespace lockwarden::test {
namespace {

// Every path found under folder at any depth, or an empty list when the folder does not exist, so
// a registration that wrote nothing gives an empty result.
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

    // Per-user registration returns exit code 0 and must leave files under the data folder.
    EXPECT_EQ(CUtilityModule::HandleRegistrationSwitch({"/RegServerPerUser"}, "/opt/lw/lockwarden",
                                                       folders),
              std::optional<int>(0));
    EXPECT_FALSE(Entries(folder / "data").empty());

    // Arguments that are not a registration switch: none at all, a file name, an unknown dash
    // option, and the switch's name without its slash. Each must return nullopt so that normal
    // start-up goes on.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{}, {"report.lwd"}, {"-verbose"}, {"RegServer"}}) {
        EXPECT_EQ(CUtilityModule::HandleRegistrationSwitch(arguments, "/opt/lw/lockwarden",
                                                           folders),
                  std::nullopt)
            << (arguments.empty() ? std::string("(none)") : arguments[0]);
    }
    // Neither kind of call may open a window or show a box.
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
    // The switch is given upper-case with a dash, unlike the in-process call above, and must still
    // end with code 0 in a process that never reaches a display.
    program.start(LOCKWARDEN_APP_PATH, {"-REGSERVERPERUSER"});
    // Sixty seconds at most; stderr is printed if the exit code is not 0.
    ASSERT_TRUE(program.waitForFinished(60000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
}

TEST(StartupTest, AnUnpackagedProgramSaysApplicationErrorAndEnds) {
    // This test program carries no decryption program, as a broken installation would not.
    const ScriptedMessageBoxes boxes;
    // With no carried program, the main window is not run: one error box is shown and the result
    // is 0.
    EXPECT_EQ(CUtilityModule().RunMainWindow(QString()), 0);
    EXPECT_EQ(boxes.Shown(),
              (std::vector<ShownMessage>{{"App error", "Application error", MessageIcon::Error}}));
    // The app folder it resolved must be the one named by LOCKWARDEN_HOME.
    EXPECT_EQ(AppFolder(), PathFromText(qEnvironmentVariable("LOCKWARDEN_HOME")));
}

#if LOCKWARDEN_STUB_BUILT
// Every package strips what it installs: the carried program must come through, byte for
// byte, in its own section.
TEST(StartupTest, AStrippedProgramStillCarriesTheDecryptionProgram) {
    const TempDir folder;
    const std::filesystem::path copy = folder / "lockwarden";
    std::filesystem::copy_file(LOCKWARDEN_APP_PATH, copy);
    QProcess strip;
    strip.start("strip", {TextFromPath(copy)});
    ASSERT_TRUE(strip.waitForFinished(60000));
    ASSERT_EQ(strip.exitCode(), 0) << strip.readAllStandardError().toStdString();
    // The stripped copy must be smaller than the original, so the check below runs on a file that
    // strip really changed.
    ASSERT_LT(std::filesystem::file_size(copy), std::filesystem::file_size(LOCKWARDEN_APP_PATH));

    QProcess objcopy;
    // Copies the raw bytes of the lockwarden_stub section out of the stripped copy into a file
    // named "carried", which must match the built decryption program byte for byte.
    objcopy.start("objcopy", {"-O", "binary", "--only-section=lockwarden_stub", TextFromPath(copy),
                              TextFromPath(folder / "carried")});
    ASSERT_TRUE(objcopy.waitForFinished(60000));
    ASSERT_EQ(objcopy.exitCode(), 0) << objcopy.readAllStandardError().toStdString();
    EXPECT_EQ(ReadFile(folder / "carried"), ReadFile(LOCKWARDEN_STUB_PATH));
}
#endif

}  // namespace
}  // namespace lockwarden::test
