// The "File" menu's folder commands: their refusals in order, batches run through the window
// to their summaries, the failures, the guard while a batch runs and a quit in the middle.

#include "GuiTestSupport.h"
#include "ProcessingDriver.h"

#include "cipher/FileCipher.h"

#include <QApplication>
#include <QCursor>
#include <QTest>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lockwarden::test {
namespace {

namespace fs = std::filesystem;

const ShownMessage kNotFound{"Folder not found",
                             "Folder not found.\r\nPlease select a valid folder.",
                             MessageIcon::Warning};

ShownMessage NotSelected(const char* verb, const char* field) {
    return {"Folder not selected",
            QString("Folder not selected.\r\nPlease select folder to %1 in '%2' field.\r\nJust "
                    "select a file from the folder.")
                .arg(verb, field),
            MessageIcon::Warning};
}

class FolderCommandsTest : public MainDialogTest {
protected:
    FolderCommandsTest() { fs::create_directories(batch); }

    QString Batch() const { return TextFromPath(batch); }
    QString InBatch(const std::string& name) const { return TextFromPath(batch / name); }
    void Put(const std::string& name, const std::string& content) {
        WriteFile(batch / name, content);
    }

    // Fills the fields a command reads and starts it through the menu. The other file field
    // names a folder that does not exist, so a command reading the wrong field shows it.
    void Start(QAction* command, const QString& file, const QString& password,
               const QString& verify) {
        const bool decrypt = command == ui.actionDecryptFolder;
        const QString elsewhere = TextFromPath(folder / "elsewhere" / "file");
        ui.fileToEncryptEdit->setText(decrypt ? elsewhere : file);
        ui.encryptedFileEdit->setText(decrypt ? file : elsewhere);
        ui.passwordEdit->setText(password);
        ui.verifyEdit->setText(verify);
        command->trigger();
    }

    // The batch's end arrives as an event on this thread; 60 s is only a bound for a hung run.
    [[nodiscard]] bool Finished() {
        return QTest::qWaitFor([this] { return !dialog.IsBusy(); }, 60000);
    }

    std::string Output() const { return ReadCrLf(ui.outputEdit); }

    std::vector<std::string> BatchEntries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(batch)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string Summary(const char* head, const std::string& counts) const {
        return std::string(head) + "\r\n\r\nFolder: " + batch.string() + "\r\n\r\n" + counts;
    }

    const fs::path batch = folder / "batch";
};

TEST_F(FolderCommandsTest, RefusalsComeInTheDesignedOrder) {
    struct Case {
        QAction* Ui::MainDialog::*command;
        QString file;
        const char* password;
        const char* verify;
        bool wipeAfter;
        std::vector<ShownMessage> boxes;  // questions are answered No
    };
    Put("a.txt", "plain");
    const QString inBatch = InBatch("a.txt");
    const QString missing = TextFromPath(folder / "missing" / "a.txt");
    const ShownMessage wipeFiles{
        "Wipe folder files",
        "Are you sure you want to wipe files in folder '" + Batch() + "' after the encryption "
                                                                      "process ?",
        MessageIcon::Question};
    const Case cases[] = {
        {&Ui::MainDialog::actionEncryptFolder, "", "password", "password", false,
         {NotSelected("encrypt", "File to encrypt")}},
        {&Ui::MainDialog::actionEncryptFolder, missing, "password", "password", false, {kNotFound}},
        {&Ui::MainDialog::actionEncryptFolder, "a.txt", "password", "password", false, {kNotFound}},
        {&Ui::MainDialog::actionEncryptFolder, inBatch, "abcd", "abcd", false,
         {{"Password length", "Password length should be at least 5 characters.",
           MessageIcon::Warning}}},
        {&Ui::MainDialog::actionEncryptFolder, inBatch, "abcde", "abcdX", false,
         {{"Passwords don't match", "The two passwords don't match.\r\nFields Password and Verify",
           MessageIcon::Warning}}},
        {&Ui::MainDialog::actionEncryptFolder, inBatch, "abcde", "abcde", true, {wipeFiles}},
        {&Ui::MainDialog::actionDecryptFolder, "", "password", "", false,
         {NotSelected("decrypt", "Encrypted file")}},
        {&Ui::MainDialog::actionDecryptFolder, missing, "password", "", false, {kNotFound}},
        {&Ui::MainDialog::actionDecryptFolder, inBatch, "", "", false,
         {{"Password is required", "Please enter the password to decrypt the folder files.",
           MessageIcon::Warning}}},
        {&Ui::MainDialog::actionWipeFolder, "", "", "", false,
         {NotSelected("wipe", "File to encrypt")}},
        {&Ui::MainDialog::actionWipeFolder, missing, "", "", false, {kNotFound}},
        {&Ui::MainDialog::actionWipeFolder, inBatch, "", "", false,
         {{"Wipe folder", "Are you sure you want to wipe folder '" + Batch() + "' ?",
           MessageIcon::Question}}},
    };
    ShowCrLf(ui.outputEdit, std::string("earlier result"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.boxes.front().text.toStdString());
        ui.wipeAfterCheck->setChecked(c.wipeAfter);
        boxes.Clear();
        Start(ui.*c.command, c.file, c.password, c.verify);
        EXPECT_EQ(boxes.Shown(), c.boxes);
        EXPECT_FALSE(dialog.IsBusy());
        EXPECT_EQ(Output(), "earlier result");
        EXPECT_EQ(BatchEntries(), std::vector<std::string>{"a.txt"});
    }
}

// A folder batch encrypts with the key the window shows, whatever the file job before it used:
// one with "Double size" ticked, or a self-decrypting program (always the long key) made while
// the box was clear. Each batch's file is checked against the independent implementation's
// ciphertext for the algorithm and the key size the window showed.
TEST_F(FolderCommandsTest, ABatchUsesTheKeyTheWindowShowsWhateverTheJobBefore) {
    const QString password = QStringLiteral("Lockwarden test 1");
    std::map<std::string, std::string> expected;  // "<algorithm> <double size>" -> ciphertext
    for (const auto& record : ReadVectors("files.txt")) {
        if (record[2] == "17") expected[record[0] + " " + record[1]] = record[6];
    }
    struct Algorithm {
        QRadioButton* radio;
        const char* name;
    };
    const Algorithm algorithms[] = {{ui.aesRadio, "aes"},
                                    {ui.serpentRadio, "serpent"},
                                    {ui.twofishRadio, "twofish"},
                                    {ui.blowfishRadio, "blowfish"}};
    const auto setDoubleSize = [this](bool ticked) {
        if (ui.doubleSizeCheck->isChecked() != ticked) ui.doubleSizeCheck->click();
    };
    for (const bool programBefore : {false, true}) {
        for (const Algorithm& algorithm : algorithms) {
            for (const bool ticked : {false, true}) {
                SCOPED_TRACE(std::string(programBefore ? "after a self-decrypting program, "
                                                       : "after a Double size job, ") +
                             algorithm.name + (ticked ? ", ticked" : ", clear"));
                // The job before.
                ui.encryptRadio->click();
                ui.aesRadio->click();
                setDoubleSize(!programBefore);
                if (programBefore) ui.createExeCheck->click();
                ui.fileToEncryptEdit->setText(MakeFile("job.txt", "job"));
                ui.encryptedFileEdit->setText(PathOf("job.out"));
                ui.passwordEdit->setText(password);
                ui.verifyEdit->setText(password);
                {
                    ProcessingDriver driver;
                    ui.fileJobButton->click();
                    ASSERT_TRUE(Finished());
                    EXPECT_EQ(driver.seen.size(), 1u);
                }
                if (programBefore) ui.createExeCheck->click();
                std::error_code ignored;
                fs::remove(folder / "job.out", ignored);

                // The batch, with what the window now shows.
                algorithm.radio->click();
                setDoubleSize(ticked);
                EXPECT_EQ(ui.doubleSizeCheck->isChecked(), ticked);
                Put("x", PatternBytes(17));
                Start(ui.actionEncryptFolder, InBatch("x"), password, password);
                ASSERT_TRUE(Finished());
                EXPECT_EQ(ToHex(ReadFile(batch / "x.lwd")),
                          expected.at(std::string(algorithm.name) + (ticked ? " 1" : " 0")));
                fs::remove(batch / "x.lwd");
            }
        }
    }
}

TEST_F(FolderCommandsTest, FoldersMakeTheRoundTripWithNamesDifferingOnlyInCase) {
    struct Case {
        QRadioButton* Ui::MainDialog::*radio;
        CipherAlgorithm algorithm;
        bool doubleSize;
    };
    const Case cases[] = {
        {&Ui::MainDialog::serpentRadio, CipherAlgorithm::Serpent, true},
        {&Ui::MainDialog::tripleDesRadio, CipherAlgorithm::TripleDES, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.algorithm));
        fs::remove_all(batch);
        fs::create_directories(batch);
        Put("Report.DOC", "upper case name");
        Put("report.doc", std::string(70000, 'r'));
        Put(".hidden", "not listed");
        (ui.*c.radio)->click();
        ui.doubleSizeCheck->setChecked(c.doubleSize);

        ui.encryptRadio->click();
        std::vector<std::string> shown;
        const auto recorder = QObject::connect(ui.outputEdit, &QPlainTextEdit::textChanged,
                                               [&] { shown.push_back(Output()); });
        Start(ui.actionEncryptFolder, InBatch("report.doc"), "folder password",
              "folder password");
        ASSERT_TRUE(Finished());
        QObject::disconnect(recorder);
        const std::string encrypted = Summary("Encryption completed successfully.",
                                              "Files in folder: 2\r\nEncrypted files: 2");
        EXPECT_EQ(shown, (std::vector<std::string>{"Encrypting file: 1 / 2",
                                                   "Encrypting file: 2 / 2", encrypted}));
        EXPECT_TRUE(boxes.Shown().empty());
        // The files are what the engine, called on its own, reads with the same choices.
        DecryptFile(c.algorithm, batch / "Report.DOC.lwd", folder / "check", "folder password",
                    c.doubleSize);
        EXPECT_EQ(ReadFile(folder / "check"), "upper case name");

        fs::remove(batch / "Report.DOC");
        fs::remove(batch / "report.doc");
        ui.decryptRadio->click();
        Start(ui.actionDecryptFolder, InBatch("report.doc.lwd"), "folder password", "");
        ASSERT_TRUE(Finished());
        EXPECT_EQ(Output(), Summary("Decryption completed successfully", "Decrypted files: 2"));
        EXPECT_TRUE(boxes.Shown().empty());
        EXPECT_EQ(ReadFile(batch / "Report.DOC"), "upper case name");
        EXPECT_EQ(ReadFile(batch / "report.doc"), std::string(70000, 'r'));
        EXPECT_EQ(BatchEntries(), (std::vector<std::string>{".hidden", "Report.DOC",
                                                             "Report.DOC.lwd", "report.doc",
                                                             "report.doc.lwd"}));
    }
}

TEST_F(FolderCommandsTest, EncryptSkipsWhatIsEncryptedAlready) {
    Put("a.txt", "fresh");
    Put("a.txt.lwd", "stale");
    fs::create_directories(batch / "sub");
    WriteFile(batch / "sub" / "inner.txt", "below");
    Start(ui.actionEncryptFolder, InBatch("a.txt"), "password", "password");
    ASSERT_TRUE(Finished());
    EXPECT_EQ(Output(), Summary("Encryption completed successfully.",
                                "Files in folder: 2\r\nEncrypted files: 1"));
    DecryptFile(CipherAlgorithm::AES, batch / "a.txt.lwd", folder / "check", "password", false);
    EXPECT_EQ(ReadFile(folder / "check"), "fresh");
    EXPECT_EQ(BatchEntries(), (std::vector<std::string>{"a.txt", "a.txt.lwd", "sub"}));
    EXPECT_FALSE(fs::exists(batch / "sub" / "inner.txt.lwd"));
}

// Decrypting a folder replaced plain files of the same names without a word. It asks once per
// batch, naming each file by its full path: Cancel (the default) starts nothing, "Skip
// existing" leaves them and names them in the summary, "Replace" replaces them.
TEST_F(FolderCommandsTest, DecryptingAFolderAsksBeforeReplacingFiles) {
    for (const char* name : {"a.txt", "b.txt"}) {
        WriteFile(folder / name, std::string("new ") + name);
        EncryptFile(CipherAlgorithm::AES, folder / name, batch / (std::string(name) + ".lwd"),
                    "password", false);
    }
    Put("a.txt", "the user's own a");
    const ShownMessage question{
        "File overwrite",
        "1 decrypted file(s) already exist:\r\n" + InBatch("a.txt") +
            "\r\n\r\nReplace them, skip them, or cancel the decryption ?",
        MessageIcon::Question};
    const QStringList buttons{"Replace", "Skip existing", "*Cancel"};

    Start(ui.actionDecryptFolder, InBatch("a.txt.lwd"), "password", "");
    EXPECT_FALSE(dialog.IsBusy());
    EXPECT_EQ(boxes.Shown(), std::vector<ShownMessage>{question});
    EXPECT_EQ(boxes.Buttons(), std::vector<QStringList>{buttons});
    EXPECT_EQ(BatchEntries(), (std::vector<std::string>{"a.txt", "a.txt.lwd", "b.txt.lwd"}));

    boxes.Clear();
    boxes.Press("Skip existing");
    Start(ui.actionDecryptFolder, InBatch("a.txt.lwd"), "password", "");
    ASSERT_TRUE(Finished());
    EXPECT_EQ(boxes.Shown(), std::vector<ShownMessage>{question});
    EXPECT_EQ(ReadFile(batch / "a.txt"), "the user's own a");
    EXPECT_EQ(ReadFile(batch / "b.txt"), "new b.txt");
    EXPECT_EQ(Output(), Summary("Decryption completed successfully",
                                "Decrypted files: 1\r\n\r\nSkipped:\r\n" +
                                    (batch / "a.txt").string() +
                                    " already exists and was not replaced"));

    boxes.Clear();
    boxes.Press("Replace");
    Start(ui.actionDecryptFolder, InBatch("a.txt.lwd"), "password", "");
    ASSERT_TRUE(Finished());
    ASSERT_EQ(boxes.Shown().size(), 1u);
    EXPECT_EQ(boxes.Shown()[0].text,
              "2 decrypted file(s) already exist:\r\n" + InBatch("a.txt") + "\r\n" +
                  InBatch("b.txt") + "\r\n\r\nReplace them, skip them, or cancel the decryption ?");
    EXPECT_EQ(ReadFile(batch / "a.txt"), "new a.txt");
    EXPECT_EQ(Output(), Summary("Decryption completed successfully", "Decrypted files: 2"));
}

TEST_F(FolderCommandsTest, AFolderInsideAnLwdFolderHasNothingToEncrypt) {
    const fs::path docs = folder / "old.lwd" / "docs";
    fs::create_directories(docs);
    WriteFile(docs / "a.txt", "plain");
    Start(ui.actionEncryptFolder, TextFromPath(docs / "a.txt"), "password", "password");
    ASSERT_TRUE(Finished());
    EXPECT_EQ(Output(), "No files to encrypt.\r\n\r\nFolder: " + docs.string() +
                            "\r\n\r\nFiles in folder: 1\r\nEncrypted files: 0");
    EXPECT_TRUE(boxes.Shown().empty());
    EXPECT_FALSE(fs::exists(docs / "a.txt.lwd"));
}

TEST_F(FolderCommandsTest, AFailureStopsTheBatchWithItsBoxAndNoSummary) {
    struct Case {
        const char* name;
        std::function<void()> prepare;
        QAction* Ui::MainDialog::*command;
        const char* password;
        std::vector<std::string> entries;  // what the batch folder holds afterwards
        ShownMessage box;
    };
    const Case cases[] = {
        // A name that lists as a regular file but cannot be read, for root too: reading a
        // process's memory at address 0 fails.
        {"unreadable file",
         [this] {
             Put("a.txt", "plain");
             fs::create_symlink("/proc/self/mem", batch / "b.txt");
         },
         &Ui::MainDialog::actionEncryptFolder, "password", {"a.txt", "a.txt.lwd", "b.txt"},
         {"Encryption error", "Error encrypting folder files.", MessageIcon::Warning}},
        // Decrypting takes a password shorter than encrypting would.
        {"wrong password",
         [this] {
             EncryptFile(CipherAlgorithm::AES, folder / "plain", batch / "a.txt.lwd",
                         "right password", false);
             EncryptFile(CipherAlgorithm::AES, folder / "plain", batch / "b.txt.lwd",
                         "right password", false);
         },
         &Ui::MainDialog::actionDecryptFolder, "abc", {"a.txt.lwd", "b.txt.lwd"},
         {"Error decrypting folder files",
          "Wrong password or wrong algorithm.\r\n\r\nPlease select the algorithm used in the "
          "encryption process and the 'Double size' option used.\r\nThe password may be wrong.",
          MessageIcon::Error}},
    };
    WriteFile(folder / "plain", "plain");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(batch);
        fs::create_directories(batch);
        c.prepare();
        boxes.Clear();
        testing::internal::CaptureStdout();
        Start(ui.*c.command, InBatch("a.txt"), c.password, c.password);
        const bool finished = Finished();
        const std::string printed = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(finished);
        EXPECT_EQ(boxes.Shown(), std::vector<ShownMessage>{c.box});
        EXPECT_FALSE(printed.empty());  // the library's own words
        EXPECT_EQ(BatchEntries(), c.entries);
        EXPECT_EQ(Output().find("completed"), std::string::npos) << Output();
    }
}

TEST_F(FolderCommandsTest, CommandsAndTheFileButtonWaitForTheBatch) {
    for (int i = 0; i < 3; ++i) Put("file" + std::to_string(i), "content");
    const auto guarded = [this] {
        return std::vector<bool>{ui.actionEncryptFolder->isEnabled(),
                                 ui.actionDecryptFolder->isEnabled(),
                                 ui.actionWipeFolder->isEnabled(), ui.fileJobButton->isEnabled(),
                                 ui.wipeButton->isEnabled()};
    };
    ASSERT_EQ(guarded(), std::vector<bool>(5, true));
    Start(ui.actionEncryptFolder, InBatch("file0"), "password", "password");
    // The end can only arrive through this thread's event loop, which has not turned yet.
    ASSERT_TRUE(dialog.IsBusy());
    EXPECT_EQ(guarded(), std::vector<bool>(5, false));
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    ui.actionWipeFolder->trigger();
    EXPECT_TRUE(boxes.Shown().empty());  // no wipe question: the command is off

    ASSERT_TRUE(Finished());
    EXPECT_EQ(guarded(), std::vector<bool>(5, true));
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(Output(), Summary("Encryption completed successfully.",
                                "Files in folder: 3\r\nEncrypted files: 3"));
}

// A layout change during the batch decides what the file commands look like after it: the
// decrypt layout keeps "Wipe" off once the batch has given the controls back.
TEST_F(FolderCommandsTest, ALayoutChosenDuringTheBatchHoldsAfterIt) {
    Put("a.txt", "plain");
    Start(ui.actionEncryptFolder, InBatch("a.txt"), "password", "password");
    ASSERT_TRUE(dialog.IsBusy());
    ui.decryptRadio->click();
    EXPECT_FALSE(ui.wipeButton->isEnabled());
    ASSERT_TRUE(Finished());
    EXPECT_FALSE(ui.wipeButton->isEnabled());
    EXPECT_TRUE(ui.fileJobButton->isEnabled());
    ui.encryptRadio->click();
    EXPECT_TRUE(ui.wipeButton->isEnabled());
}

TEST_F(FolderCommandsTest, WipeAfterEncryptionAsksThenRemovesTheSources) {
    Put("a.txt", "plain");
    ui.wipeAfterCheck->setChecked(true);
    boxes.Answer(true);
    Start(ui.actionEncryptFolder, InBatch("a.txt"), "password", "password");
    ASSERT_TRUE(Finished());
    EXPECT_EQ(boxes.Shown().size(), 1u);
    EXPECT_EQ(BatchEntries(), std::vector<std::string>{"a.txt.lwd"});
    EXPECT_EQ(Output(), Summary("Encryption completed successfully.",
                                "Files in folder: 1\r\nEncrypted files: 1"));
    // Armed for this batch only: the next one wipes only if the user ticks the box again.
    EXPECT_FALSE(ui.wipeAfterCheck->isChecked());
}

// A source that cannot be wiped keeps its plaintext: the window names it and says so in a box,
// never a clean summary alone.
TEST_F(FolderCommandsTest, AFailedWipeAfterEncryptionIsNamed) {
    Put("a.txt", "plain");
    Put("kept.txt", "stays in clear");
    fs::permissions(batch / "kept.txt", fs::perms::owner_read | fs::perms::group_read);
    ui.wipeAfterCheck->setChecked(true);
    boxes.Answer(true);
    Start(ui.actionEncryptFolder, InBatch("a.txt"), "password", "password");
    ASSERT_TRUE(Finished());
    ASSERT_EQ(boxes.Shown().size(), 2u);
    EXPECT_EQ(boxes.Shown()[1],
              (ShownMessage{"Wipe failed",
                            "1 file(s) could not be wiped and keep their plaintext.\r\nThe "
                            "'Output' box names them and says why.",
                            MessageIcon::Warning}));
    EXPECT_NE(Output().find("kept.txt"), std::string::npos) << Output();
    EXPECT_EQ(ReadFile(batch / "kept.txt"), "stays in clear");
    EXPECT_FALSE(fs::exists(batch / "a.txt"));
}

TEST_F(FolderCommandsTest, WipeFolderYesWipesTheFilesAndKeepsTheRest) {
    Put("a.txt", "plain");
    Put("b.bin", std::string(5000, 'b'));
    Put(".hidden", "hidden");
    fs::create_directories(batch / "sub");
    WriteFile(batch / "sub" / "inner.txt", "below");
    boxes.Answer(true);
    Start(ui.actionWipeFolder, InBatch("a.txt"), "", "");
    ASSERT_TRUE(Finished());
    EXPECT_EQ(boxes.Shown().size(), 1u);
    EXPECT_EQ(Output(), Summary("Wipe folder completed successfully",
                                "Files in folder: 2\r\nWiped files: 2"));
    EXPECT_EQ(BatchEntries(), (std::vector<std::string>{".hidden", "sub"}));
    EXPECT_EQ(ReadFile(batch / "sub" / "inner.txt"), "below");
}

// Quit while the worker is inside a file: that file is finished whole, nothing after it is
// started half, and no temporary is left behind. A named pipe holds the worker inside the
// second file until the test feeds it.
TEST_F(FolderCommandsTest, QuitDuringABatchFinishesTheFileInHand) {
    // The second file is large enough that the worker is still on it when Quit comes; if it
    // is not, the outcome below is the same, since a finished file stays finished.
    const std::string second = PatternBytes(48u << 20);
    Put("a.txt", "first");
    Put("b.bin", second);
    Put("c.txt", "third");
    Start(ui.actionEncryptFolder, InBatch("a.txt"), "password", "password");
    ASSERT_TRUE(
        QTest::qWaitFor([this] { return Output() == "Encrypting file: 2 / 3"; }, 60000))
        << "the batch never reached the second file; Output: " << Output();
    dialog.Quit();

    // The quit comes once the file in hand is done.
    ASSERT_TRUE(QTest::qWaitFor([this] { return quits == 1; }, 60000));
    EXPECT_EQ(quits, 1);
    EXPECT_FALSE(dialog.IsBusy());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    QCoreApplication::processEvents();  // whatever the worker posted is dropped
    EXPECT_TRUE(boxes.Shown().empty());
    EXPECT_EQ(Output().find("completed"), std::string::npos) << Output();
    const auto decrypted = [this](const std::string& name) {
        DecryptFile(CipherAlgorithm::AES, batch / name, folder / "check", "password", false);
        return ReadFile(folder / "check");
    };
    EXPECT_EQ(decrypted("a.txt.lwd"), "first");
    EXPECT_TRUE(decrypted("b.bin.lwd") == second);
    EXPECT_EQ(ReadFile(batch / "c.txt"), "third");
    // Whether the worker reached the third file before the stop is up to the scheduler;
    // either way nothing else may be there.
    std::vector<std::string> entries = BatchEntries();
    if (fs::exists(batch / "c.txt.lwd")) {
        EXPECT_EQ(decrypted("c.txt.lwd"), "third");
        std::erase(entries, "c.txt.lwd");
    }
    EXPECT_EQ(entries, (std::vector<std::string>{"a.txt", "a.txt.lwd", "b.bin", "b.bin.lwd",
                                                  "c.txt"}));
}

}  // namespace
}  // namespace lockwarden::test
