/*
 * Exercises the desktop integration against a fresh temporary folder per test: picking a
 * registration switch out of the command line, registering and unregistering the desktop entry,
 * MIME package and default-application line, and the pure text edits that add and remove that
 * line. It also covers the settings dialog's association and context-menu actions. The fixture
 * passes data, config and prefix folders inside the temporary folder and points the XDG data
 * variables there. Most tests compare written files with exact text, so every byte of the user's
 * defaults must come back after removal. Checks that need the MIME cache tool or the desktop-file
 * validator run only when PATH holds that tool.
 */
#include "platform/DesktopIntegration.h"

#include "ScopedEnv.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace lockwarden {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;
using Switch = RegistrationSwitch;

// A switch counts only with one '-', one '/' or '--' before the exact name, in any letter case;
// '---', a longer name, a bare name or a path do not count. The fifth row shows the first
// recognised switch winning over a later one, and ordinary arguments before it being skipped.
TEST(RegistrationSwitches, FirstRecognisedSwitchInAnyCase) {
    struct Row {
        std::vector<std::string> args;
        std::optional<Switch> expected;
    };
    const Row rows[] = {
        {{"/RegServer"}, Switch::RegServer},
        {{"-regserverperuser"}, Switch::RegServerPerUser},
        {{"--UnregServer"}, Switch::UnregServer},
        {{"/UNREGSERVERPERUSER"}, Switch::UnregServerPerUser},
        {{"report.lwd", "-verbose", "/unregserver", "-RegServer"}, Switch::UnregServer},
        {{"RegServer"}, std::nullopt},
        {{"/home/user/RegServer"}, std::nullopt},
        {{"---RegServer"}, std::nullopt},
        {{"-RegServers"}, std::nullopt},
        {{"-", "/"}, std::nullopt},
        {{}, std::nullopt},
    };
    // The arguments are joined with spaces only so that a failing row can be told apart in the
    // output.
    for (const auto& row : rows) {
        std::ostringstream trace;
        for (const auto& a : row.args) trace << a << ' ';
        SCOPED_TRACE(trace.str());
        EXPECT_EQ(FindRegistrationSwitch(row.args), row.expected);
    }
}

// Splits PATH on ':' and asks whether the program is executable in any folder. Empty entries are
// skipped rather than taken as the current folder, and an unset PATH finds nothing.
bool OnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::istringstream folders(path ? path : "");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        if (!folder.empty() && ::access((fs::path(folder) / program).c_str(), X_OK) == 0) return true;
    }
    return false;
}

// The marker put as a "# " comment on the first line of the desktop entry; the same words appear
// in the XML comment of the MIME package below.
const char kWrittenBy[] = "Written by Lockwarden; turning the setting off removes this file.";

// The exact package text expected for both the per-user and the system scope.
const char kMimePackage[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!-- Written by Lockwarden; turning the setting off removes this file. -->\n"
    "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
    "  <mime-type type=\"application/x-lockwarden\">\n"
    "    <comment>Lockwarden encrypted file</comment>\n"
    "    <glob pattern=\"*.lwd\"/>\n"
    "  </mime-type>\n"
    "</mime-info>\n";

// Each test gets its own TempDir, so registrations never see files from another test.
class Registration : public ::testing::Test {
protected:
    // Data home, config home and prefix, all inside the test's temporary folder.
    IntegrationFolders Folders() const { return {dir_ / "data", dir_ / "config", dir_ / "prefix"}; }
    fs::path DesktopFile() const { return dir_ / "data" / "applications" / "lockwarden.desktop"; }
    fs::path MimeFile() const { return dir_ / "data" / "mime" / "packages" / "lockwarden.xml"; }
    fs::path MimeApps() const { return dir_ / "config" / "mimeapps.list"; }

    // Returns the switch's exit status: 0 on success, 1 on failure, as the unwritable-prefix test
    // checks.
    int Run(Switch which, const fs::path& executable = "/opt/lockwarden/bin/lockwarden") {
        return RunRegistrationSwitch(which, executable, Folders());
    }

    // Declared before the two environment members, so it is constructed first; their values are
    // built from its path.
    TempDir dir_;
    // Folders outside the search path make the cache tools print a warning on every run.
    test::ScopedEnv dataHome_{"XDG_DATA_HOME", (dir_ / "data").string()};
    // The system scope's share folder is put on the data search path too.
    test::ScopedEnv dataDirs_{"XDG_DATA_DIRS", (dir_ / "prefix" / "share").string()};
};

// The user's file has three groups, a comment and blank lines. Ours must be added to the existing
// default group only, and unregistering must give back the file unchanged.
TEST_F(Registration, RegisterWritesEntryTypeAndDefaultThenUnregisterRemovesThem) {
    const std::string userDefaults =
        "[Added Associations]\n"
        "text/plain=org.gnome.TextEditor.desktop;\n"
        "\n"
        "[Default Applications]\n"
        "text/html=firefox.desktop\n"
        "# chosen by hand\n"
        "\n"
        "[Removed Associations]\n"
        "image/png=gimp.desktop;\n";
    fs::create_directories(dir_ / "config");
    WriteFile(MimeApps(), userDefaults);

    // A path with a space, so the Exec line below must quote it.
    ASSERT_EQ(Run(Switch::RegServerPerUser, "/opt/Lock warden/lockwarden"), 0);
    EXPECT_EQ(ReadFile(DesktopFile()),
              "# " + std::string(kWrittenBy) + "\n"
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=Lockwarden\n"
              "Exec=\"/opt/Lock warden/lockwarden\" %f\n"
              "Icon=lockwarden\n"
              "Terminal=false\n"
              "Categories=System;Security;\n"
              "MimeType=application/x-lockwarden;\n");
    EXPECT_EQ(ReadFile(MimeFile()), kMimePackage);
    // Our line goes after the group's last line, the comment included, and before the blank line
    // that separates the next group.
    const std::string withOurs =
        "[Added Associations]\n"
        "text/plain=org.gnome.TextEditor.desktop;\n"
        "\n"
        "[Default Applications]\n"
        "text/html=firefox.desktop\n"
        "# chosen by hand\n"
        "application/x-lockwarden=lockwarden.desktop\n"
        "\n"
        "[Removed Associations]\n"
        "image/png=gimp.desktop;\n";
    // The other groups, the comment and the blank lines must be unchanged.
    EXPECT_EQ(ReadFile(MimeApps()), withOurs);

    // Registering twice changes nothing.
    ASSERT_EQ(Run(Switch::RegServerPerUser, "/opt/Lock warden/lockwarden"), 0);
    EXPECT_EQ(ReadFile(MimeApps()), withOurs);

    // Where the cache tool is installed the type reaches the database desktops read.
    const bool mimeTool = OnPath("update-mime-database");
    // The cache tool writes one file per type under mime/application, so it exists only after the
    // tool has run over the package.
    const fs::path generated = dir_ / "data" / "mime" / "application" / "x-lockwarden.xml";
    if (mimeTool) {
        EXPECT_TRUE(fs::exists(generated));
    }

    // Unregistering uses the default executable path, so removal cannot depend on the path that
    // was registered.
    ASSERT_EQ(Run(Switch::UnregServerPerUser), 0);
    EXPECT_FALSE(fs::exists(DesktopFile()));
    EXPECT_FALSE(fs::exists(MimeFile()));
    // Byte for byte the file the user had before registering.
    EXPECT_EQ(ReadFile(MimeApps()), userDefaults);
    if (mimeTool) {
        EXPECT_FALSE(fs::exists(generated));
    }
}

// With no defaults file at the start, registering creates one holding only our group.
// Unregistering then deletes the whole file instead of leaving an empty group.
TEST_F(Registration, DefaultsFileMadeByRegisterIsRemovedByUnregister) {
    ASSERT_EQ(Run(Switch::RegServerPerUser), 0);
    EXPECT_EQ(ReadFile(MimeApps()),
              "[Default Applications]\napplication/x-lockwarden=lockwarden.desktop\n");
    ASSERT_EQ(Run(Switch::UnregServerPerUser), 0);
    EXPECT_FALSE(fs::exists(MimeApps()));
    // Nothing registered: unregistering again is not a failure.
    EXPECT_EQ(Run(Switch::UnregServerPerUser), 0);
}

// A file without a default group gets one appended after a blank line, and both go again on
// removal. In the second half, a value the user already had for our type is overwritten and then
// restored.
TEST_F(Registration, GroupAddedAtTheEndAndAnOlderValueReplaced) {
    fs::create_directories(dir_ / "config");
    WriteFile(MimeApps(), "[Added Associations]\ntext/plain=gedit.desktop;\n");
    ASSERT_EQ(Run(Switch::RegServerPerUser), 0);
    EXPECT_EQ(ReadFile(MimeApps()),
              "[Added Associations]\ntext/plain=gedit.desktop;\n\n[Default Applications]\n"
              "application/x-lockwarden=lockwarden.desktop\n");
    ASSERT_EQ(Run(Switch::UnregServerPerUser), 0);
    EXPECT_EQ(ReadFile(MimeApps()), "[Added Associations]\ntext/plain=gedit.desktop;\n");

    // The default that ours replaced comes back when ours goes.
    const std::string oldDefault = "[Default Applications]\napplication/x-lockwarden=old.desktop\n";
    WriteFile(MimeApps(), oldDefault);
    ASSERT_EQ(Run(Switch::RegServerPerUser), 0);
    EXPECT_EQ(ReadFile(MimeApps()),
              "[Default Applications]\napplication/x-lockwarden=lockwarden.desktop\n");
    ASSERT_EQ(Run(Switch::UnregServerPerUser), 0);
    EXPECT_EQ(ReadFile(MimeApps()), oldDefault);
}

// The defaults file is a symbolic link into another folder. The edit must be written through the
// link to its target, and the link itself must stay a link.
TEST_F(Registration, LinkedDefaultsFileStaysALink) {
    fs::create_directories(dir_ / "config");
    fs::create_directories(dir_ / "dotfiles");
    WriteFile(dir_ / "dotfiles" / "mimeapps.list", "[Default Applications]\n");
    fs::create_symlink(dir_ / "dotfiles" / "mimeapps.list", MimeApps());
    ASSERT_EQ(Run(Switch::RegServerPerUser), 0);
    EXPECT_TRUE(fs::is_symlink(MimeApps()));
    EXPECT_EQ(ReadFile(dir_ / "dotfiles" / "mimeapps.list"),
              "[Default Applications]\napplication/x-lockwarden=lockwarden.desktop\n");
}

// Row 3 traced: '"' becomes '\"' inside the quotes, then the key-file escaping doubles the
// backslash, giving '\\"'. Row 6: '%' becomes '%%' and gets no backslash. The last row shows that
// ';', '&', '|', '<', '>' and a single quote stay as they are inside the double quotes.
TEST_F(Registration, ExecutableQuotedForTheExecKey) {
    struct Row {
        const char* executable;
        const char* exec;
    };
    // Inside the quotes '"', '`', '$' and '\' take a backslash and '%' is doubled; the value's
    // own escaping then doubles every backslash.
    const Row rows[] = {
        {"/usr/bin/lockwarden", R"(Exec="/usr/bin/lockwarden" %f)"},
        {"/opt/my apps/lockwarden", R"(Exec="/opt/my apps/lockwarden" %f)"},
        {"/opt/a\"b/lockwarden", R"(Exec="/opt/a\\"b/lockwarden" %f)"},
        {"/opt/$HOME`x`/lockwarden", R"(Exec="/opt/\\$HOME\\`x\\`/lockwarden" %f)"},
        {"/opt/back\\slash/lockwarden", R"(Exec="/opt/back\\\\slash/lockwarden" %f)"},
        {"/opt/100%/lockwarden", R"(Exec="/opt/100%%/lockwarden" %f)"},
        {"/opt/it's;&|<>/lockwarden", R"(Exec="/opt/it's;&|<>/lockwarden" %f)"},
    };
    // Each row registers again over the previous entry, and the last Exec= line read is the one
    // compared.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.executable);
        ASSERT_EQ(Run(Switch::RegServerPerUser, row.executable), 0);
        std::istringstream entry(ReadFile(DesktopFile()));
        std::string line;
        std::string exec;
        while (std::getline(entry, line)) {
            if (line.starts_with("Exec=")) exec = line;
        }
        EXPECT_EQ(exec, row.exec);
    }
}

// The system scope writes under prefix/share only. It creates no data home and no defaults file,
// because a system registration sets no user default.
TEST_F(Registration, SystemScopeWritesBelowThePrefixAndLeavesTheUserDefaults) {
    ASSERT_EQ(Run(Switch::RegServer), 0);
    EXPECT_EQ(ReadFile(dir_ / "prefix" / "share" / "mime" / "packages" / "lockwarden.xml"),
              kMimePackage);
    EXPECT_TRUE(fs::exists(dir_ / "prefix" / "share" / "applications" / "lockwarden.desktop"));
    EXPECT_FALSE(fs::exists(dir_ / "data"));
    EXPECT_FALSE(fs::exists(MimeApps()));

    ASSERT_EQ(Run(Switch::UnregServer), 0);
    EXPECT_FALSE(fs::exists(dir_ / "prefix" / "share" / "mime" / "packages" / "lockwarden.xml"));
    EXPECT_FALSE(fs::exists(dir_ / "prefix" / "share" / "applications" / "lockwarden.desktop"));
}

// Creating a folder under a regular file fails even for a superuser. The switch must then return 1
// and print to stderr the folder it could not create.
TEST_F(Registration, UnwritableSystemFolderFailsWithAMessage) {
    // A prefix that is a file cannot take folders, whoever runs the test.
    WriteFile(dir_ / "prefix", "not a folder");
    ::testing::internal::CaptureStderr();
    const int result = Run(Switch::RegServer);
    const std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, 1);
    EXPECT_NE(errors.find("lockwarden: cannot create " +
                          (dir_ / "prefix" / "share" / "applications").string()),
              std::string::npos)
        << errors;
}

// AddOurDefault returns the new text and a record of what it changed, and RemoveOurDefault uses
// that record to rebuild the input exactly. Rows 2 and 3 traced: "x=y\n\n" already ends in a blank
// line, so only the group is added; "x=y\n" gets an extra "\n" first, and removal takes that out
// again. The last row's value has a leading space and two programs; it is replaced by our single
// line and restored from the record.
TEST(DefaultsEdits, RemovingGivesBackEveryByteOfTheUserFile) {
    struct Row {
        const char* before;
        const char* withOurs;
    };
    const Row rows[] = {
        // A group the user keeps empty stays, empty.
        {"[Default Applications]\n",
         "[Default Applications]\napplication/x-lockwarden=lockwarden.desktop\n"},
        // Blank lines the user ended with stay; the one we add before our group goes again.
        {"x=y\n\n", "x=y\n\n[Default Applications]\napplication/x-lockwarden=lockwarden.desktop\n"},
        {"x=y\n", "x=y\n\n[Default Applications]\napplication/x-lockwarden=lockwarden.desktop\n"},
        {"", "[Default Applications]\napplication/x-lockwarden=lockwarden.desktop\n"},
        // CR LF lines are the user's; ours is added without CR.
        {"[Default Applications]\r\nt=a\r\n",
         "[Default Applications]\r\nt=a\r\napplication/x-lockwarden=lockwarden.desktop\n"},
        {"[Default Applications]\n application/x-lockwarden=a.desktop;b.desktop;\n",
         "[Default Applications]\napplication/x-lockwarden=lockwarden.desktop\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.before);
        const DefaultsEdit edit = AddOurDefault(row.before);
        // Every row, even an empty file, must yield a record; otherwise the exact restore below
        // could not happen.
        ASSERT_TRUE(edit.record.has_value());
        EXPECT_EQ(edit.text, row.withOurs);
        EXPECT_EQ(RemoveOurDefault(edit.text, edit.record), row.before);
    }
    // Without a record (an association older than the records) our line and its emptied group go.
    EXPECT_EQ(RemoveOurDefault("a=b\n\n[Default Applications]\napplication/x-lockwarden=lockwarden.desktop\n",
                               std::nullopt),
              "a=b\n");
}

// The settings dialog's switches, per user.
class ShellSettings : public Registration {
protected:
    // Unlike Run, these return an outcome with a done flag and a reason text instead of an exit
    // status.
    IntegrationOutcome Associate(const fs::path& executable = "/usr/bin/lockwarden") {
        return AssociateEncryptedFiles(executable, Folders());
    }
    IntegrationOutcome Unassociate() { return RemoveEncryptedFilesAssociation(Folders()); }
    // Paths of the KDE service menu, the Nautilus script and the Nemo action under the test's data
    // home.
    ContextMenuFiles Menus() const { return ContextMenuFilesIn(dir_ / "data"); }
};

// Our type also appears under Added Associations for another program, and that line must stay. The
// default for our type has spaces around '='; our line replaces it in the same place, in the
// normal form, and the record restores the spaced form exactly. Another program's desktop entry
// and package must not be touched.
TEST_F(ShellSettings, RemovingTheAssociationPutsBackThePreviousDefaultByteForByte) {
    // Comments, spacing, other groups and another program's entries must come back untouched.
    const std::string before =
        "# my defaults\n"
        "[Added Associations]\n"
        "application/x-lockwarden=org.other.Viewer.desktop;\n"
        "\n"
        "[Default Applications]\n"
        "text/html=firefox.desktop\n"
        "application/x-lockwarden = org.other.Viewer.desktop;\n"
        "  # keep this\n"
        "image/png=gimp.desktop\n";
    fs::create_directories(dir_ / "config");
    WriteFile(MimeApps(), before);
    const fs::path otherEntry = dir_ / "data" / "applications" / "org.other.Viewer.desktop";
    const fs::path otherType = dir_ / "data" / "mime" / "packages" / "other.xml";
    fs::create_directories(otherEntry.parent_path());
    fs::create_directories(otherType.parent_path());
    WriteFile(otherEntry, "[Desktop Entry]\nType=Application\nName=Viewer\nExec=viewer %f\n");
    const std::string otherPackage =
        "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\"/>\n";
    WriteFile(otherType, otherPackage);

    ASSERT_TRUE(Associate().done);
    const std::string withOurs =
        "# my defaults\n"
        "[Added Associations]\n"
        "application/x-lockwarden=org.other.Viewer.desktop;\n"
        "\n"
        "[Default Applications]\n"
        "text/html=firefox.desktop\n"
        "application/x-lockwarden=lockwarden.desktop\n"
        "  # keep this\n"
        "image/png=gimp.desktop\n";
    EXPECT_EQ(ReadFile(MimeApps()), withOurs);
    // "Yes" twice must not take our own entry for the previous default.
    ASSERT_TRUE(Associate().done);
    EXPECT_EQ(ReadFile(MimeApps()), withOurs);
    EXPECT_TRUE(fs::exists(DesktopFile()));

    ASSERT_TRUE(Unassociate().done);
    EXPECT_EQ(ReadFile(MimeApps()), before);
    EXPECT_FALSE(fs::exists(DesktopFile()));
    EXPECT_FALSE(fs::exists(MimeFile()));
    EXPECT_EQ(ReadFile(otherEntry), "[Desktop Entry]\nType=Application\nName=Viewer\nExec=viewer %f\n");
    EXPECT_EQ(ReadFile(otherType), otherPackage);

    // Nothing of ours left: "No" again changes nothing and is no failure.
    ASSERT_TRUE(Unassociate().done);
    EXPECT_EQ(ReadFile(MimeApps()), before);
}

// After association the user overwrites both the default and our desktop entry with their own
// text. Removal leaves both as they are, because neither is what was written, but it still deletes
// our MIME package.
TEST_F(ShellSettings, RemovingLeavesADefaultChosenLaterAndFilesNotOurs) {
    ASSERT_TRUE(Associate().done);
    // The user picks another program afterwards, and puts an entry of ours by hand.
    const std::string chosen = "[Default Applications]\napplication/x-lockwarden=other.desktop\n";
    WriteFile(MimeApps(), chosen);
    const std::string handMade = "[Desktop Entry]\nType=Application\nName=Mine\nExec=mine\n";
    WriteFile(DesktopFile(), handMade);

    ASSERT_TRUE(Unassociate().done);
    EXPECT_EQ(ReadFile(MimeApps()), chosen);
    EXPECT_EQ(ReadFile(DesktopFile()), handMade);
    EXPECT_FALSE(fs::exists(MimeFile()));
}

// Nemo row 3 traced: the single quote in "it's" closes the quoted word, is added as \' and opens
// it again, giving '\''; the key-file escaping then doubles that backslash. KDE row 4: '%' becomes
// '%%' and '$' becomes '\$', written as '\\$'. KDE gets %f and Nemo gets %F.
TEST_F(ShellSettings, ContextMenuEntriesStartTheProgramWithTheFileAndGoAgain) {
    struct Row {
        const char* executable;
        const char* kdeExec;
        const char* nemoExec;
    };
    // KDE reads a desktop entry (double quotes, '%' doubled, key-file escapes on top); Nemo
    // splits its line as the shell does (single quotes, '%' doubled, key-file escapes on top).
    const Row rows[] = {
        {"/usr/bin/lockwarden", R"(Exec="/usr/bin/lockwarden" %f)",
         R"(Exec='/usr/bin/lockwarden' %F)"},
        {"/opt/my apps/lockwarden", R"(Exec="/opt/my apps/lockwarden" %f)",
         R"(Exec='/opt/my apps/lockwarden' %F)"},
        {"/opt/it's \"x\"/lockwarden", R"(Exec="/opt/it's \\"x\\"/lockwarden" %f)",
         R"(Exec='/opt/it'\\''s "x"/lockwarden' %F)"},
        {"/opt/100%$x/lockwarden", R"(Exec="/opt/100%%\\$x/lockwarden" %f)",
         R"(Exec='/opt/100%%$x/lockwarden' %F)"},
    };
    const auto execLine = [](const fs::path& file) {
        std::istringstream entry(ReadFile(file));
        std::string line;
        std::string exec;
        while (std::getline(entry, line)) {
            if (line.starts_with("Exec=")) exec = line;
        }
        return exec;
    };
    // The menus are added once per row, and each time the files are overwritten for that row's
    // executable.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.executable);
        ASSERT_TRUE(AddContextMenu(row.executable, Folders()).done);
        EXPECT_EQ(execLine(Menus().kdeServiceMenu), row.kdeExec);
        EXPECT_EQ(execLine(Menus().nemoAction), row.nemoExec);
    }
    // The service menu must apply to all files and hold an action group named Lockwarden; it is
    // also expected to be executable by its owner.
    const std::string kde = ReadFile(Menus().kdeServiceMenu);
    EXPECT_NE(kde.find("\nMimeType=all/allfiles;\n"), std::string::npos);
    EXPECT_NE(kde.find("\n[Desktop Action lockwarden]\nName=Lockwarden\n"), std::string::npos);
    EXPECT_NE(ReadFile(Menus().nemoAction).find("\n[Nemo Action]\nName=Lockwarden\n"),
              std::string::npos);
    EXPECT_EQ(fs::status(Menus().kdeServiceMenu).permissions() & fs::perms::owner_exec,
              fs::perms::owner_exec);

    // A program elsewhere is left alone by "No".
    const fs::path otherScript = Menus().nautilusScript.parent_path() / "Other";
    WriteFile(otherScript, "#!/bin/sh\n");
    ASSERT_TRUE(RemoveContextMenu(Folders()).done);
    EXPECT_FALSE(fs::exists(Menus().kdeServiceMenu));
    EXPECT_FALSE(fs::exists(Menus().nautilusScript));
    EXPECT_FALSE(fs::exists(Menus().nemoAction));
    EXPECT_TRUE(fs::exists(otherScript));
    // Never added: removing reports success.
    EXPECT_TRUE(RemoveContextMenu(Folders()).done);
}

// The program folder holds a single quote, double quotes, $HOME, backticks, '%' and a space. The
// program script prints each argument it gets in brackets into the log, so the log shows exactly
// the argument list.
TEST_F(ShellSettings, NautilusScriptPassesTheAbsolutePathThroughAnAwkwardProgramPath) {
    // A stand-in for the program, at a path that needs every kind of quoting, records what it
    // was started with.
    const fs::path folder = dir_ / "it's \"odd\" $HOME `x` 100%";
    fs::create_directories(folder);
    const fs::path program = folder / "lock warden";
    const fs::path log = dir_ / "arguments";
    WriteFile(program, "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done > '" +
                           log.string() + "'\n");
    // Sets read, write and execute for the owner only, replacing the permissions the file had.
    fs::permissions(program, fs::perms::owner_all);
    ASSERT_TRUE(AddContextMenu(program, Folders()).done);

    const fs::path files = dir_ / "my files";
    fs::create_directories(files);
    WriteFile(files / "a b's.lwd", "x");
    // Run from inside the files folder with a relative file name: the log must show the absolute
    // path, so the script is expected to add the current folder in front.
    const std::string command = "cd '" + files.string() + "' && '" +
                                Menus().nautilusScript.string() + "' \"a b's.lwd\"";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    EXPECT_EQ(ReadFile(log), "[" + (files / "a b's.lwd").string() + "]");
    // Nautilus may pass absolute paths too.
    const std::string absolute = "'" + Menus().nautilusScript.string() + "' '" +
                                 (files / "x").string() + "'";
    ASSERT_EQ(std::system(absolute.c_str()), 0);
    EXPECT_EQ(ReadFile(log), "[" + (files / "x").string() + "]");
}

// A data home that is a regular file makes every folder creation under it fail. The association
// reason names the folder, and the context-menu reason carries the system's "Not a directory"
// text.
TEST_F(ShellSettings, WriteFailuresAreReportedWithTheirReason) {
    // A data home that is a file cannot take folders, whoever runs the test.
    WriteFile(dir_ / "data", "not a folder");
    const auto associated = Associate();
    EXPECT_FALSE(associated.done);
    EXPECT_NE(associated.reason.find("cannot create " + (dir_ / "data" / "applications").string()),
              std::string::npos)
        << associated.reason;
    const auto menu = AddContextMenu("/usr/bin/lockwarden", Folders());
    EXPECT_FALSE(menu.done);
    EXPECT_NE(menu.reason.find("Not a directory"), std::string::npos) << menu.reason;
    // The user's defaults were not touched by the failed association.
    EXPECT_FALSE(fs::exists(MimeApps()));
}

// Opening a FIFO to read blocks until a writer comes, so reading this defaults file would hang the
// test. Association and removal must both refuse it by its type, and the FIFO must stay in place.
TEST_F(ShellSettings, DefaultsThatAreNotARegularFileAreRefusedNotRead) {
    fs::create_directories(dir_ / "config");
    ASSERT_EQ(::mkfifo(MimeApps().c_str(), 0600), 0);
    const auto outcome = Associate();
    EXPECT_FALSE(outcome.done);
    EXPECT_NE(outcome.reason.find("is not a regular file"), std::string::npos) << outcome.reason;
    EXPECT_FALSE(Unassociate().done);
    EXPECT_TRUE(fs::is_fifo(MimeApps()));
}

// Skipped when the validator is not installed. The entry is written for a path with a space, and
// the validator must exit with 0 and print nothing, with stderr merged into the output.
TEST_F(ShellSettings, WrittenDesktopEntryPassesTheValidator) {
    if (!OnPath("desktop-file-validate")) GTEST_SKIP() << "desktop-file-validate is not installed";
    ASSERT_TRUE(Associate("/opt/my apps/lockwarden").done);
    const std::string command = "desktop-file-validate '" + DesktopFile().string() + "' 2>&1";
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char buffer[512];
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    EXPECT_EQ(::pclose(pipe), 0);
    EXPECT_EQ(output, "");
}

}  // namespace
}  // namespace lockwarden
