#include "platform/DesktopIntegration.h"

#include "ScopedEnv.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <unistd.h>

namespace lockwarden {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;
using Switch = RegistrationSwitch;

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
    for (const auto& row : rows) {
        std::ostringstream trace;
        for (const auto& a : row.args) trace << a << ' ';
        SCOPED_TRACE(trace.str());
        EXPECT_EQ(FindRegistrationSwitch(row.args), row.expected);
    }
}

bool OnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::istringstream folders(path ? path : "");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        if (!folder.empty() && ::access((fs::path(folder) / program).c_str(), X_OK) == 0) return true;
    }
    return false;
}

const char kMimePackage[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
    "  <mime-type type=\"application/x-lockwarden-encrypted\">\n"
    "    <comment>Lockwarden encrypted file</comment>\n"
    "    <glob pattern=\"*.lwd\"/>\n"
    "  </mime-type>\n"
    "</mime-info>\n";

class Registration : public ::testing::Test {
protected:
    IntegrationFolders Folders() const { return {dir_ / "data", dir_ / "config", dir_ / "prefix"}; }
    fs::path DesktopFile() const { return dir_ / "data" / "applications" / "lockwarden.desktop"; }
    fs::path MimeFile() const { return dir_ / "data" / "mime" / "packages" / "lockwarden.xml"; }
    fs::path MimeApps() const { return dir_ / "config" / "mimeapps.list"; }

    int Run(Switch which, const fs::path& executable = "/opt/lockwarden/bin/lockwarden") {
        return RunRegistrationSwitch(which, executable, Folders());
    }

    TempDir dir_;
    // Folders outside the search path make the cache tools print a warning on every run.
    test::ScopedEnv dataHome_{"XDG_DATA_HOME", (dir_ / "data").string()};
    test::ScopedEnv dataDirs_{"XDG_DATA_DIRS", (dir_ / "prefix" / "share").string()};
};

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

    ASSERT_EQ(Run(Switch::RegServerPerUser, "/opt/Lock warden/lockwarden"), 0);
    EXPECT_EQ(ReadFile(DesktopFile()),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=Lockwarden\n"
              "Exec=\"/opt/Lock warden/lockwarden\" %f\n"
              "Icon=lockwarden\n"
              "Terminal=false\n"
              "Categories=Utility;Security;\n"
              "MimeType=application/x-lockwarden-encrypted;\n");
    EXPECT_EQ(ReadFile(MimeFile()), kMimePackage);
    const std::string withOurs =
        "[Added Associations]\n"
        "text/plain=org.gnome.TextEditor.desktop;\n"
        "\n"
        "[Default Applications]\n"
        "text/html=firefox.desktop\n"
        "# chosen by hand\n"
        "application/x-lockwarden-encrypted=lockwarden.desktop\n"
        "\n"
        "[Removed Associations]\n"
        "image/png=gimp.desktop;\n";
    EXPECT_EQ(ReadFile(MimeApps()), withOurs);

    // Registering twice changes nothing.
    ASSERT_EQ(Run(Switch::RegServerPerUser, "/opt/Lock warden/lockwarden"), 0);
    EXPECT_EQ(ReadFile(MimeApps()), withOurs);

    // Where the cache tool is installed the type reaches the database desktops read.
    const bool mimeTool = OnPath("update-mime-database");
    const fs::path generated = dir_ / "data" / "mime" / "application" / "x-lockwarden-encrypted.xml";
    if (mimeTool) {
        EXPECT_TRUE(fs::exists(generated));
    }

    ASSERT_EQ(Run(Switch::UnregServerPerUser), 0);
    EXPECT_FALSE(fs::exists(DesktopFile()));
    EXPECT_FALSE(fs::exists(MimeFile()));
    EXPECT_EQ(ReadFile(MimeApps()), userDefaults);
    if (mimeTool) {
        EXPECT_FALSE(fs::exists(generated));
    }
}

TEST_F(Registration, DefaultsFileMadeByRegisterIsRemovedByUnregister) {
    ASSERT_EQ(Run(Switch::RegServerPerUser), 0);
    EXPECT_EQ(ReadFile(MimeApps()),
              "[Default Applications]\napplication/x-lockwarden-encrypted=lockwarden.desktop\n");
    ASSERT_EQ(Run(Switch::UnregServerPerUser), 0);
    EXPECT_FALSE(fs::exists(MimeApps()));
    // Nothing registered: unregistering again is not a failure.
    EXPECT_EQ(Run(Switch::UnregServerPerUser), 0);
}

TEST_F(Registration, GroupAddedAtTheEndAndAnOlderValueReplaced) {
    fs::create_directories(dir_ / "config");
    WriteFile(MimeApps(), "[Added Associations]\ntext/plain=gedit.desktop;\n");
    ASSERT_EQ(Run(Switch::RegServerPerUser), 0);
    EXPECT_EQ(ReadFile(MimeApps()),
              "[Added Associations]\ntext/plain=gedit.desktop;\n\n[Default Applications]\n"
              "application/x-lockwarden-encrypted=lockwarden.desktop\n");
    ASSERT_EQ(Run(Switch::UnregServerPerUser), 0);
    EXPECT_EQ(ReadFile(MimeApps()), "[Added Associations]\ntext/plain=gedit.desktop;\n");

    WriteFile(MimeApps(),
              "[Default Applications]\napplication/x-lockwarden-encrypted=old.desktop\n");
    ASSERT_EQ(Run(Switch::RegServerPerUser), 0);
    EXPECT_EQ(ReadFile(MimeApps()),
              "[Default Applications]\napplication/x-lockwarden-encrypted=lockwarden.desktop\n");
}

TEST_F(Registration, LinkedDefaultsFileStaysALink) {
    fs::create_directories(dir_ / "config");
    fs::create_directories(dir_ / "dotfiles");
    WriteFile(dir_ / "dotfiles" / "mimeapps.list", "[Default Applications]\n");
    fs::create_symlink(dir_ / "dotfiles" / "mimeapps.list", MimeApps());
    ASSERT_EQ(Run(Switch::RegServerPerUser), 0);
    EXPECT_TRUE(fs::is_symlink(MimeApps()));
    EXPECT_EQ(ReadFile(dir_ / "dotfiles" / "mimeapps.list"),
              "[Default Applications]\napplication/x-lockwarden-encrypted=lockwarden.desktop\n");
}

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

}  // namespace
}  // namespace lockwarden
