/*
 * Checks the settings window: its labels, its Yes and No buttons writing and undoing the '.lwd'
 * association and the file-manager actions under a temporary home, the failure boxes when those
 * folders cannot be written, and that the main window's Settings action opens it. Each test gets a
 * fresh fixture in which message boxes are recorded, the XDG data variables point into the
 * temporary home, and the dialog is built over folders in that home. Results are read back from
 * the files written and from boxes.Shown(), which keeps the order the boxes appeared in.
 */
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
    // The three folders in the order IntegrationFolders takes them: data, config, then prefix,
    // whose share folder is also put in XDG_DATA_DIRS below.
    IntegrationFolders Folders() const { return {home / "data", home / "config", home / "prefix"}; }
    fs::path MimeApps() const { return home / "config" / "mimeapps.list"; }

    // Declared first so that every box the dialog shows, from its construction on, is recorded.
    ScriptedMessageBoxes boxes;
    TempDir home;
    // Folders outside the search path make the cache tools print a warning on every run.
    ScopedEnv dataHome{"XDG_DATA_HOME", (home / "data").string()};
    ScopedEnv dataDirs{"XDG_DATA_DIRS", (home / "prefix" / "share").string()};
    // Members are built in declaration order, so home and both variables exist before the dialog
    // is made from Folders().
    SettingsDialog dialog{nullptr, Folders(), "/usr/bin/lockwarden"};
};

TEST_F(SettingsDialogTest, ShowsTheDesignedLabelsAndButtons) {
    EXPECT_EQ(dialog.windowTitle(), "Lockwarden settings");
    const auto& ui = dialog.Controls();
    EXPECT_EQ(ui.associationLabel->text(), "Set Lockwarden as default application for '.lwd' files:");
    EXPECT_EQ(ui.contextMenuLabel->text(), "Add Lockwarden to the file managers' actions:");
    for (QPushButton* yes : {ui.associateYes, ui.contextMenuYes}) EXPECT_EQ(yes->text(), "Yes");
    for (QPushButton* no : {ui.associateNo, ui.contextMenuNo}) EXPECT_EQ(no->text(), "No");
    EXPECT_EQ(ui.closeButton->text(), "Close");
}

TEST_F(SettingsDialogTest, YesAndNoSetAndRemoveBothSettings) {
    // Another application already holds the type, so the test can check that No brings back this
    // exact text rather than just deleting the line.
    const std::string before = "[Default Applications]\napplication/x-lockwarden=other.desktop\n";
    fs::create_directories(home / "config");
    WriteFile(MimeApps(), before);
    const auto& ui = dialog.Controls();
    // The three paths are worked out before any click, so the same paths are checked after Yes and
    // after No.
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

    // One box for each click, in click order: association set, actions added, association removed,
    // actions removed.
    const std::vector<Box> expected = {
        {"Done",
         "'.lwd' files now open with Lockwarden: their file type, Lockwarden's desktop entry and "
         "the default application were set for your user.",
         MessageIcon::Information},
        {"Done",
         "Lockwarden's actions were added to the file managers (Dolphin, Files, Nemo) for your "
         "user.",
         MessageIcon::Information},
        {"Done",
         "'.lwd' files no longer open with Lockwarden: its file type, desktop entry and default "
         "were removed for your user.",
         MessageIcon::Information},
        {"Done", "Lockwarden's actions were removed from the file managers.",
         MessageIcon::Information},
    };
    EXPECT_EQ(boxes.Shown(), expected);
}

TEST_F(SettingsDialogTest, WriteFailuresSayWhy) {
    // Folders that are files cannot take what the settings write, whoever runs the test.
    WriteFile(home / "data", "not a folder");
    WriteFile(home / "config", "not a folder");
    const auto& ui = dialog.Controls();
    // The reason is also printed, so stdout is captured to check it and to keep it out of the test
    // log.
    testing::internal::CaptureStdout();
    ui.associateYes->click();
    ui.contextMenuYes->click();
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("Not a directory"), std::string::npos) << printed;
    const std::vector<std::string> expected = {
        "'.lwd' files could not be set to open with Lockwarden.\r\n",
        "Lockwarden's actions could not be added to the file managers.\r\n",
    };
    // ASSERT rather than EXPECT, so the loop below never indexes past the boxes actually shown.
    ASSERT_EQ(boxes.Shown().size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const Box& box = boxes.Shown()[i];
        EXPECT_EQ(box.title, "Failed");
        EXPECT_EQ(box.icon, MessageIcon::Error);
        // What could not be done, then the reason the system gave.
        const std::string text = box.text.toStdString();
        EXPECT_TRUE(text.starts_with(expected[i])) << text;
        EXPECT_NE(text.find("Not a directory"), std::string::npos) << text;
    }
}

TEST_F(MainDialogTest, SettingsMenuOpensTheSettingsDialog) {
    EXPECT_TRUE(ui.actionSettings->isEnabled());
    QString title;
    // A zero-delay timer runs once trigger() has entered the modal dialog's event loop; closing
    // the dialog lets trigger() return. If no modal window is active, title stays empty and the
    // check below fails.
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
