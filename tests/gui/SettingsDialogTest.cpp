#include "app/SettingsDialog.h"
#include "ui_SettingsDialog.h"
#include "unit/ScopedEnv.h"
#include "GuiTestSupport.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

namespace lockwarden::test {
namespace {

namespace fs = std::filesystem;
using Box = ShownMessage;

class SettingsDialogTest : public testing::Test {
protected:
    IntegrationFolders Folders() const { return {home / "data", home / "config", home / "prefix"}; }
    fs::path MimeApps() const { return home / "config" / "mimeapps.list"; }

    ScriptedMessageBoxes boxes;
    TempDir home;
    // Folders outside the search path make the cache tools print a warning on every run.
    ScopedEnv dataHome{"XDG_DATA_HOME", (home / "data").string()};
    ScopedEnv dataDirs{"XDG_DATA_DIRS", (home / "prefix" / "share").string()};
    SettingsDialog dialog{nullptr, Folders(), "/usr/bin/lockwarden"};
};

TEST_F(SettingsDialogTest, ShowsTheDesignedLabelsAndButtons) {
    EXPECT_EQ(dialog.windowTitle(), "Lockwarden settings");
    const auto& ui = dialog.Controls();
    EXPECT_EQ(ui.associationLabel->text(), "Set Lockwarden as default application for '.lwd' files:");
    EXPECT_EQ(ui.contextMenuLabel->text(), "Add Lockwarden to Windows Context Menu:");
    for (QPushButton* yes : {ui.associateYes, ui.contextMenuYes}) EXPECT_EQ(yes->text(), "Yes");
    for (QPushButton* no : {ui.associateNo, ui.contextMenuNo}) EXPECT_EQ(no->text(), "No");
    EXPECT_EQ(ui.closeButton->text(), "Close");
}

TEST_F(SettingsDialogTest, YesAndNoSetAndRemoveBothSettings) {
    const std::string before = "[Default Applications]\napplication/x-lockwarden=other.desktop\n";
    fs::create_directories(home / "config");
    WriteFile(MimeApps(), before);
    const auto& ui = dialog.Controls();
    const auto menus = ContextMenuFilesIn(home / "data");

    ui.associateYes->click();
    EXPECT_EQ(ReadFile(MimeApps()),
              "[Default Applications]\napplication/x-lockwarden=lockwarden.desktop\n");
    ui.contextMenuYes->click();
    EXPECT_TRUE(fs::exists(menus.kdeServiceMenu));
    EXPECT_TRUE(fs::exists(menus.nautilusScript));
    EXPECT_TRUE(fs::exists(menus.nemoAction));
    ui.associateNo->click();
    EXPECT_EQ(ReadFile(MimeApps()), before);
    ui.contextMenuNo->click();
    EXPECT_FALSE(fs::exists(menus.kdeServiceMenu));
    EXPECT_FALSE(fs::exists(menus.nautilusScript));
    EXPECT_FALSE(fs::exists(menus.nemoAction));

    const std::vector<Box> expected = {
        {"Successfully", "Registry settings added successfully.", MessageIcon::Information},
        {"Successfully", "Context menu added successfully", MessageIcon::Information},
        {"Successfully", "Registry settings removed successfully.", MessageIcon::Information},
        {"Successfully", "Context menu removed successfully.", MessageIcon::Information},
    };
    EXPECT_EQ(boxes.Shown(), expected);
}

TEST_F(SettingsDialogTest, WriteFailuresSayAdministrativePrivilegesMayBeRequired) {
    // Folders that are files cannot take what the settings write, whoever runs the test.
    WriteFile(home / "data", "not a folder");
    WriteFile(home / "config", "not a folder");
    const auto& ui = dialog.Controls();
    testing::internal::CaptureStdout();
    ui.associateYes->click();
    ui.contextMenuYes->click();
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("Not a directory"), std::string::npos) << printed;
    const std::vector<Box> expected = {
        {"Failed", "Registry settings not added. Administrative privileges may be required.",
         MessageIcon::Error},
        {"Failed", "Context menu not added. Administrative privileges may be required.",
         MessageIcon::Error},
    };
    EXPECT_EQ(boxes.Shown(), expected);
}

TEST_F(MainDialogTest, SettingsMenuOpensTheSettingsDialog) {
    EXPECT_TRUE(ui.actionSettings->isEnabled());
    QString title;
    QTimer::singleShot(0, [&] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            title = modal->windowTitle();
            modal->close();
        }
    });
    ui.actionSettings->trigger();
    EXPECT_EQ(title, "Lockwarden settings");
}

}  // namespace
}  // namespace lockwarden::test
