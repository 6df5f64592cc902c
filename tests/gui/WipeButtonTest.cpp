// The "Wipe" button: its question, its answers and its refusal.

#include "GuiTestSupport.h"

#include <QTimer>

namespace lockwarden::test {
namespace {

using WipeButtonTest = MainDialogTest;

const ShownMessage kNotFound{
    "File not found",
    "File to wipe not found.\r\n\r\nPlease select file to wipe in 'File to encrypt' field.",
    MessageIcon::Warning};

ShownMessage Question(const QString& path) {
    return {"File wipe", "Are you sure you want to wipe " + path + " ?", MessageIcon::Question};
}

TEST_F(WipeButtonTest, NoLeavesTheFileAlone) {
    const QString path = MakeFile("keep.txt", "keep me");
    dialog.SetFileToEncrypt(path);
    boxes.Answer(false);
    ui.wipeButton->click();
    EXPECT_EQ(boxes.Shown(), std::vector<ShownMessage>{Question(path)});
    EXPECT_EQ(ReadFile(folder / "keep.txt"), "keep me");
}

TEST_F(WipeButtonTest, YesWipesTheFileAndSaysSo) {
    const QString path = MakeFile("secret.txt", std::string(5000, 's'));
    dialog.SetFileToEncrypt(path);
    boxes.Answer(true);
    ui.wipeButton->click();
    ASSERT_TRUE(WaitUntilIdle());
    EXPECT_EQ(boxes.Shown(), (std::vector<ShownMessage>{
                                 Question(path),
                                 {"Wipe success", "File wiped successfully.",
                                  MessageIcon::Information}}));
    EXPECT_FALSE(std::filesystem::exists(folder / "secret.txt"));
}

TEST_F(WipeButtonTest, AClickDuringAWipeIsIgnored) {
    const QString path = MakeFile("large.bin", std::string(64 * 1024, 'x'));
    dialog.SetFileToEncrypt(path);
    boxes.Answer(true);
    boxes.Answer(true);
    // Delivered while the wipe runs: queued before the wipe's end can be.
    QTimer::singleShot(0, ui.wipeButton, &QPushButton::click);
    ui.wipeButton->click();
    ASSERT_TRUE(WaitUntilIdle());
    ASSERT_EQ(boxes.Shown().size(), 2u);
    EXPECT_EQ(boxes.Shown()[0], Question(path));
    EXPECT_EQ(boxes.Shown()[1].title, "Wipe success");
    QCoreApplication::processEvents();  // the timer had its turn already; nothing is left
    EXPECT_EQ(boxes.Shown().size(), 2u);
}

// While the wipe runs on its worker, no other command may reach the files, and a quit waits
// until the file is gone instead of leaving it half overwritten.
TEST_F(WipeButtonTest, DuringAWipeFileCommandsAreOffAndQuitWaits) {
    const QString path = MakeFile("large.bin", std::string(4 * 1024 * 1024, 'x'));
    dialog.SetFileToEncrypt(path);
    boxes.Answer(true);
    std::vector<bool> enabledDuring;
    int quitsDuring = -1;
    bool fileThereAtQuit = true;
    dialog.SetQuitAction([&] {
        ++quits;
        fileThereAtQuit = std::filesystem::exists(folder / "large.bin");
    });
    // Queued before the wipe's end can be: it runs while the wipe is still in hand.
    QTimer::singleShot(0, &dialog, [&] {
        enabledDuring = {ui.wipeButton->isEnabled(), ui.fileJobButton->isEnabled(),
                         ui.actionEncryptFolder->isEnabled(), ui.actionDecryptFolder->isEnabled(),
                         ui.actionWipeFolder->isEnabled()};
        dialog.Quit();
        quitsDuring = quits;
    });
    ui.wipeButton->click();
    ASSERT_TRUE(QTest::qWaitFor([this] { return quits == 1; }, 60000));
    EXPECT_EQ(enabledDuring, std::vector<bool>(5, false));
    EXPECT_EQ(quitsDuring, 0);
    EXPECT_FALSE(fileThereAtQuit);
    EXPECT_EQ(quits, 1);
    EXPECT_FALSE(std::filesystem::exists(folder / "large.bin"));
    EXPECT_TRUE(ui.wipeButton->isEnabled());
    EXPECT_TRUE(ui.actionWipeFolder->isEnabled());
}

TEST_F(WipeButtonTest, RefusesWhatIsNotAFile) {
    std::filesystem::create_directories(folder / "a folder");
    for (const QString& path : {QString(), PathOf("missing.txt"), PathOf("a folder")}) {
        SCOPED_TRACE(path.toStdString());
        ui.fileToEncryptEdit->setText(path);
        boxes.Clear();
        ui.wipeButton->click();
        EXPECT_EQ(boxes.Shown(), std::vector<ShownMessage>{kNotFound});
    }
    EXPECT_TRUE(std::filesystem::is_directory(folder / "a folder"));
}

}  // namespace
}  // namespace lockwarden::test
