// Sealed files in the main window: the choice beside the algorithms and what it turns off, its
// memory in the settings, the file button and the folder batches writing and opening sealed
// files, the key derivation shown as a step of its own, and the refusals in the engine's words.

#include "GuiTestSupport.h"
#include "ProcessingDriver.h"

#include "cipher/CipherTexts.h"
#include "cipher/SealedFile.h"
#include "platform/Settings.h"

#include <QPlainTextEdit>
#include <QRadioButton>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace lockwarden::test {
namespace {

namespace fs = std::filesystem;

const QString kSealedName = QString::fromLatin1(kSealedResultName);
const QString kDeriving = QStringLiteral("Deriving the key, please wait ...");

// What a job's status line went through, the result line last.
struct JobSeen {
    std::vector<QString> statuses;
    ProcessingSeen end;
};

std::uint32_t U32At(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes.at(at + i))) << (8 * i);
    }
    return value;
}

std::vector<QRadioButton*> AlgorithmRadios(const Ui::MainDialog& ui) {
    return {ui.aesRadio, ui.serpentRadio, ui.twofishRadio, ui.blowfishRadio, ui.tripleDesRadio};
}

class SealedFilesTest : public MainDialogTest {
protected:
    // The cheapest cost readers accept, through the settings a user would change: each
    // derivation then takes milliseconds. Written before the window reads it (at each job).
    void CheapDerivation() {
        Settings::Store(folder / "Settings", setting::kSealedKdfMemoryMiB, "8");
        Settings::Store(folder / "Settings", setting::kSealedKdfPasses, "1");
    }

    void Fill(bool decrypt, const QString& plain, const QString& encrypted,
              const QString& password) {
        (decrypt ? ui.decryptRadio : ui.encryptRadio)->click();
        ui.fileToEncryptEdit->setText(plain);
        ui.encryptedFileEdit->setText(encrypted);
        ui.passwordEdit->setText(password);
        ui.verifyEdit->setText(decrypt ? QString() : password);
    }

    // Presses the file button and returns what the one progress window went through.
    JobSeen PressForJob() {
        ProcessingDriver driver;
        boxes.Clear();
        ui.fileJobButton->click();
        EXPECT_TRUE(WaitUntilIdle());
        EXPECT_EQ(driver.seen.size(), 1u);
        return {driver.statuses, driver.seen.empty() ? ProcessingSeen{} : driver.seen.front()};
    }

    // Starts a folder command through the menu and returns every text "Output" showed.
    std::vector<std::string> RunFolderCommand(QAction* command, const fs::path& file,
                                              const QString& password) {
        const bool decrypt = command == ui.actionDecryptFolder;
        (decrypt ? ui.encryptedFileEdit : ui.fileToEncryptEdit)->setText(TextFromPath(file));
        ui.passwordEdit->setText(password);
        ui.verifyEdit->setText(password);
        boxes.Clear();
        std::vector<std::string> shown;
        const auto recorder = QObject::connect(ui.outputEdit, &QPlainTextEdit::textChanged,
                                               [&] { shown.push_back(ReadCrLf(ui.outputEdit)); });
        command->trigger();
        EXPECT_TRUE(WaitUntilIdle());
        QObject::disconnect(recorder);
        return shown;
    }

};

// Ticking "Sealed" turns the algorithms and "Double size" off (shown, not hidden) and the
// self-decrypting program on, whatever algorithm was chosen; the decrypt layout turns the box
// off and the algorithms on again; unticking gives back the algorithm chosen before.
TEST_F(SealedFilesTest, TheChoiceTurnsOffWhatDoesNotApplyAndGivesItBack) {
    const auto algorithmsEnabled = [this](bool enabled) {
        for (QRadioButton* radio : AlgorithmRadios(ui)) {
            EXPECT_EQ(radio->isEnabled(), enabled) << radio->objectName().toStdString();
            EXPECT_FALSE(radio->isHidden()) << radio->objectName().toStdString();
        }
        EXPECT_EQ(ui.doubleSizeCheck->isEnabled(), enabled);
        EXPECT_FALSE(ui.doubleSizeCheck->isHidden());
    };
    EXPECT_EQ(ui.sealedCheck->text(), "Sealed (detects tampering)");
    EXPECT_FALSE(ui.sealedCheck->isChecked());
    EXPECT_TRUE(ui.sealedCheck->isEnabled());
    ui.twofishRadio->click();
    EXPECT_FALSE(ui.createExeCheck->isEnabled());
    algorithmsEnabled(true);

    ui.sealedCheck->click();
    EXPECT_TRUE(dialog.SealingApplies());
    algorithmsEnabled(false);
    EXPECT_TRUE(ui.createExeCheck->isEnabled());

    {
        SCOPED_TRACE("decrypt layout");
        ui.decryptRadio->click();
        EXPECT_TRUE(ui.sealedCheck->isChecked());
        EXPECT_FALSE(ui.sealedCheck->isEnabled());
        EXPECT_FALSE(dialog.SealingApplies());
        algorithmsEnabled(true);
        EXPECT_FALSE(ui.createExeCheck->isEnabled());
    }
    {
        SCOPED_TRACE("encrypt layout again");
        ui.encryptRadio->click();
        EXPECT_TRUE(ui.sealedCheck->isEnabled());
        algorithmsEnabled(false);
        EXPECT_TRUE(ui.createExeCheck->isEnabled());
    }
    {
        SCOPED_TRACE("unticked");
        ui.sealedCheck->click();
        algorithmsEnabled(true);
        EXPECT_TRUE(ui.twofishRadio->isChecked());
        EXPECT_EQ(dialog.SelectedAlgorithm(), CipherAlgorithm::TwoFish);
        EXPECT_FALSE(ui.createExeCheck->isEnabled());
    }
}

// The choice outlives the window through the settings file: a window opened later starts as
// the last click left it, with the algorithms already off.
TEST_F(SealedFilesTest, TheChoiceSurvivesARestartThroughTheSettings) {
    ui.sealedCheck->click();
    EXPECT_EQ(Settings::Load(folder / "Settings").Text(setting::kSealedFiles, ""), "1");
    {
        MainDialog restarted;
        Ui::MainDialog& controls = restarted.Controls();
        EXPECT_TRUE(controls.sealedCheck->isChecked());
        EXPECT_TRUE(restarted.SealingApplies());
        EXPECT_FALSE(controls.aesRadio->isEnabled());
        EXPECT_FALSE(controls.doubleSizeCheck->isEnabled());
        controls.sealedCheck->click();
    }
    MainDialog again;
    EXPECT_FALSE(again.Controls().sealedCheck->isChecked());
    EXPECT_TRUE(again.Controls().aesRadio->isEnabled());
}

// Encrypted sealed through the window, shown deriving its key before any byte is counted, and
// decrypted in the window with another algorithm chosen: nothing needs choosing.
TEST_F(SealedFilesTest, ASealedFileMakesTheRoundTripShowingTheKeyDerivation) {
    CheapDerivation();
    const std::string content = PatternBytes(70000);  // two chunks
    const QString plain = MakeFile("notes.txt", content);
    ui.sealedCheck->click();
    Fill(false, plain, PathOf("notes.txt.lwd"), "sealed password");
    JobSeen seen = PressForJob();
    EXPECT_EQ(boxes.Shown(), std::vector<ShownMessage>{});
    const QString encrypted =
        "Encryption completed. Algorithm: " + kSealedName + "\nWritten to " + PathOf("notes.txt.lwd");
    EXPECT_EQ(seen.statuses, (std::vector<QString>{"Encrypting file, please wait ...", kDeriving,
                                                   "Encrypting file, please wait ...",
                                                   encrypted}));
    EXPECT_EQ(seen.end.status, encrypted);
    const std::string sealed = ReadFile(folder / "notes.txt.lwd");
    ASSERT_GT(sealed.size(), kSealedHeaderLength);
    EXPECT_EQ(sealed.substr(0, 8), "LWSEAL01");
    EXPECT_EQ(U32At(sealed, 9), 1u);
    EXPECT_EQ(U32At(sealed, 13), 8192u);
    EXPECT_EQ(sealed.size(), kSealedHeaderLength + content.size() + 2 * kSealedChunkOverhead);

    fs::remove(folder / "notes.txt");
    ui.serpentRadio->click();
    ui.doubleSizeCheck->setChecked(true);
    Fill(true, PathOf("notes.txt"), PathOf("notes.txt.lwd"), "sealed password");
    EXPECT_TRUE(ui.serpentRadio->isEnabled());
    seen = PressForJob();
    EXPECT_EQ(boxes.Shown(), std::vector<ShownMessage>{});
    const QString decrypted =
        "Decryption completed. Algorithm: " + kSealedName + "\nWritten to " + PathOf("notes.txt");
    EXPECT_EQ(seen.statuses, (std::vector<QString>{"Decrypting file, please wait ...", kDeriving,
                                                   "Decrypting file, please wait ...",
                                                   decrypted}));
    EXPECT_TRUE(seen.end.openShown);
    EXPECT_EQ(ReadFile(folder / "notes.txt"), content);
}

// Without a cost in the settings the window seals at the format's own: 3 passes over 256 MiB.
TEST_F(SealedFilesTest, TheWindowSealsAtTheFormatsDefaultCost) {
    const QString plain = MakeFile("small.txt", "small");
    ui.sealedCheck->click();
    Fill(false, plain, PathOf("small.txt.lwd"), "sealed password");
    EXPECT_EQ(PressForJob().end.status, "Encryption completed. Algorithm: " + kSealedName +
                                            "\nWritten to " + PathOf("small.txt.lwd"));
    const std::string sealed = ReadFile(folder / "small.txt.lwd");
    ASSERT_GE(sealed.size(), kSealedHeaderLength);
    EXPECT_EQ(sealed.substr(0, 8), "LWSEAL01");
    EXPECT_EQ(U32At(sealed, 9), 3u);
    EXPECT_EQ(U32At(sealed, 13), 262144u);
}

// A changed or cut file and a wrong password are refused in the engine's own words, the result
// line names the sealed format, and nothing is left where the output would have gone. The
// changed files come from the independent writer and from this window's own encryption.
TEST_F(SealedFilesTest, ARefusedSealedFileSaysWhyAndLeavesNothing) {
    CheapDerivation();
    const QString vectorPassword = QString::fromStdString(
        FromHex(ReadVectors("sealed.txt").at(0).at(1)));
    const fs::path vectors = fs::path(LOCKWARDEN_VECTOR_DIR) / "sealed";
    fs::copy_file(vectors / "flip-only-chunk.lwd", folder / "flipped.lwd");
    fs::copy_file(vectors / "cut-last-chunk.lwd", folder / "cut.lwd");
    fs::copy_file(vectors / "size-65537.lwd", folder / "whole.lwd");

    ui.sealedCheck->click();
    Fill(false, MakeFile("mine.txt", PatternBytes(5000)), PathOf("mine.lwd"), "sealed password");
    ASSERT_EQ(PressForJob().end.status, "Encryption completed. Algorithm: " + kSealedName +
                                            "\nWritten to " + PathOf("mine.lwd"));
    std::string mine = ReadFile(folder / "mine.lwd");
    mine[kSealedHeaderLength + 2500] ^= 0x01;
    WriteFile(folder / "mine.lwd", mine);

    struct Case {
        const char* file;
        QString password;
        const char* text;
    };
    const Case cases[] = {
        {"flipped.lwd", vectorPassword, kFileChangedOrDamaged},
        {"cut.lwd", vectorPassword, kFileChangedOrDamaged},
        {"mine.lwd", "sealed password", kFileChangedOrDamaged},
        {"whole.lwd", "not the password", kWrongPassword},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string before = ReadFile(folder / c.file);
        Fill(true, PathOf("out"), PathOf(c.file), c.password);
        testing::internal::CaptureStdout();
        const JobSeen seen = PressForJob();
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(boxes.Shown(), (std::vector<ShownMessage>{{"Error decrypting file",
                                                              QString::fromLatin1(c.text),
                                                              MessageIcon::Error}}));
        EXPECT_EQ(seen.end.status, "Decryption error. Algorithm: " + kSealedName);
        EXPECT_FALSE(seen.end.openShown);
        EXPECT_FALSE(fs::exists(folder / "out"));
        EXPECT_EQ(ReadFile(folder / c.file), before);
    }
    // Only the stray files of the test are there: no temporary the refusals left behind.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder.path())) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Settings", "cut.lwd", "flipped.lwd", "mine.lwd",
                                               "mine.txt", "whole.lwd"}));
}

// What cannot carry a sealed payload refuses before anything starts, saying how to go on: a
// file for a public key, and a message.
TEST_F(SealedFilesTest, WhatCannotBeSealedIsRefusedWithTheWayOut) {
    const QString plain = MakeFile("plain.txt", "plain");
    ui.sealedCheck->click();
    ui.rsaKeyCheck->setChecked(true);
    ui.publicKeyEdit->setText(MakeFile("someone.kpub", "key"));
    Fill(false, plain, PathOf("plain.txt.lwd"), "sealed password");
    ProcessingDriver driver;
    boxes.Clear();
    ui.fileJobButton->click();
    EXPECT_TRUE(driver.seen.empty());
    EXPECT_EQ(boxes.Shown(),
              (std::vector<ShownMessage>{
                  {"Sealed file",
                   "A sealed file is encrypted with a password, not to a public key.\r\nUncheck "
                   "'RSA key' to seal the file, or 'Sealed (detects tampering)' to encrypt it "
                   "with the chosen algorithm + RSA.",
                   MessageIcon::Warning}}));
    EXPECT_FALSE(fs::exists(folder / "plain.txt.lwd"));

    boxes.Clear();
    ui.inputEdit->setPlainText("a message");
    ui.messageButton->click();
    EXPECT_EQ(boxes.Shown(),
              (std::vector<ShownMessage>{
                  {"Message encryption",
                   "Sealing applies to files only: a message is encrypted with the algorithm of "
                   "the 'Algorithm' group.\r\nUncheck 'Sealed (detects tampering)' to choose it.",
                   MessageIcon::Warning}}));
    EXPECT_TRUE(ui.outputEdit->toPlainText().isEmpty());

    // Unticked, the same message is encrypted as always.
    boxes.Clear();
    ui.sealedCheck->click();
    ui.messageButton->click();
    EXPECT_EQ(boxes.Shown(), std::vector<ShownMessage>{});
    EXPECT_FALSE(ui.outputEdit->toPlainText().isEmpty());
}

// A folder sealed in one batch: one derivation shown in "Output" before the first file, one
// salt for all its files; decrypted as a batch with one derivation again, whatever algorithm
// is chosen.
TEST_F(SealedFilesTest, AFolderBatchSealsAndOpensWithOneDerivation) {
    CheapDerivation();
    const fs::path batch = folder / "batch";
    fs::create_directories(batch);
    WriteFile(batch / "a.txt", "first");
    WriteFile(batch / "b.bin", PatternBytes(140000));
    ui.sealedCheck->click();
    std::vector<std::string> shown =
        RunFolderCommand(ui.actionEncryptFolder, batch / "a.txt", "folder password");
    EXPECT_EQ(boxes.Shown(), std::vector<ShownMessage>{});
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.front(), kDerivingKey);
    EXPECT_EQ(std::count(shown.begin(), shown.end(), std::string(kDerivingKey)), 1);
    EXPECT_EQ(shown.back(), "Encryption completed successfully.\r\n\r\nFolder: " +
                                batch.string() + "\r\n\r\nFiles in folder: 2\r\nEncrypted files: 2");
    const std::string a = ReadFile(batch / "a.txt.lwd");
    const std::string b = ReadFile(batch / "b.bin.lwd");
    ASSERT_GE(a.size(), kSealedHeaderLength);
    ASSERT_GE(b.size(), kSealedHeaderLength);
    EXPECT_EQ(a.substr(0, 8), "LWSEAL01");
    EXPECT_EQ(b.substr(0, 8), "LWSEAL01");
    EXPECT_EQ(a.substr(17, kSealedSaltLength), b.substr(17, kSealedSaltLength));

    fs::remove(batch / "a.txt");
    fs::remove(batch / "b.bin");
    ui.decryptRadio->click();
    ui.tripleDesRadio->click();
    shown = RunFolderCommand(ui.actionDecryptFolder, batch / "a.txt.lwd", "folder password");
    EXPECT_EQ(boxes.Shown(), std::vector<ShownMessage>{});
    EXPECT_EQ(std::count(shown.begin(), shown.end(), std::string(kDerivingKey)), 1);
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back(), "Decryption completed successfully\r\n\r\nFolder: " +
                                batch.string() + "\r\n\r\nDecrypted files: 2");
    EXPECT_EQ(ReadFile(batch / "a.txt"), "first");
    EXPECT_EQ(ReadFile(batch / "b.bin"), PatternBytes(140000));
}

// A folder whose sealed file was changed stops at it with the engine's words, no summary and
// no output for it.
TEST_F(SealedFilesTest, AFolderBatchRefusesAChangedSealedFileInItsWords) {
    const fs::path batch = folder / "batch";
    fs::create_directories(batch);
    fs::copy_file(fs::path(LOCKWARDEN_VECTOR_DIR) / "sealed" / "flip-tag-of-last.lwd",
                  batch / "changed.lwd");
    ui.decryptRadio->click();
    testing::internal::CaptureStdout();
    const std::vector<std::string> shown =
        RunFolderCommand(ui.actionDecryptFolder, batch / "changed.lwd",
                         QString::fromStdString(FromHex(ReadVectors("sealed.txt").at(0).at(1))));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string(kFileChangedOrDamaged) + "\n");
    EXPECT_EQ(boxes.Shown(), (std::vector<ShownMessage>{{"Error decrypting folder files",
                                                          QString::fromLatin1(kFileChangedOrDamaged),
                                                          MessageIcon::Error}}));
    EXPECT_EQ(std::count(shown.begin(), shown.end(), std::string(kDerivingKey)), 1);
    EXPECT_FALSE(fs::exists(batch / "changed"));
    EXPECT_EQ(std::distance(fs::directory_iterator(batch), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace lockwarden::test
