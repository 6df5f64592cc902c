// The file button: its refusals in their order, the job in the progress window, the result
// names, the unzip offer and the wipe that only follows an encryption that worked.

#include "GuiTestSupport.h"
#include "ProcessingDriver.h"

#include <QDir>
#include <QTimer>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lockwarden::test {
namespace {

namespace fs = std::filesystem;

// The result's line that names the file written.
QString WrittenTo(const QString& path) { return "\nWritten to " + path; }

// The encryption failure box says why.
ShownMessage EncryptionError(const std::string& reason) {
    // The box repeats its caption on the first line and puts the reason after a CR LF.
    return {"Encryption error", QString::fromStdString("Encryption error\r\n" + reason),
            MessageIcon::Error};
}

// Fixture for the file button. It drives the dialog's fields and captures the progress windows and
// message boxes of one press.
class FileButtonTest : public MainDialogTest {
protected:
    // Sets the direction and the four text fields only. The algorithm radios, the RSA check and
    // the other checkboxes keep whatever an earlier step left, which the tests rely on.
    void Fill(bool decrypt, const QString& plain, const QString& encrypted, const QString& password,
              const QString& verify) {
        (decrypt ? ui.decryptRadio : ui.encryptRadio)->click();
        ui.fileToEncryptEdit->setText(plain);
        ui.encryptedFileEdit->setText(encrypted);
        ui.passwordEdit->setText(password);
        ui.verifyEdit->setText(verify);
    }

    // Presses the button and returns what the progress window showed, if it opened.
    std::vector<ProcessingSeen> Press() {
        // Constructed before the click, so it records every progress window that opens during this
        // press.
        ProcessingDriver driver;
        // Cleared here, so boxes.Shown() afterwards holds only the boxes of this press.
        boxes.Clear();
        ui.fileJobButton->click();
        // The wipe after the job ends on this thread's event loop.
        EXPECT_TRUE(WaitUntilIdle());
        return driver.seen;
    }

    // The one progress window the button must have opened.
    ProcessingSeen PressForJob() {
        // On no window it returns an empty ProcessingSeen, so the caller's field checks fail
        // instead of reading past the end.
        const auto seen = Press();
        EXPECT_EQ(seen.size(), 1u);
        return seen.empty() ? ProcessingSeen{} : seen.front();
    }

};

TEST_F(FileButtonTest, RefusesInTheDesignedOrder) {
    const QString plain = MakeFile("plain.txt", "plain");
    const QString encrypted = MakeFile("plain.txt.lwd", "encrypted");
    const QString missing = PathOf("missing");
    const ShownMessage passwordLength{"Password length",
                                      "Password length should be at least 5 characters.",
                                      MessageIcon::Warning};
    // Each case fills the fields so that every check before the one it targets passes, and names
    // the single box that check must show.
    struct Case {
        const char* what;
        bool decrypt;
        bool rsa;
        QString plain, encrypted;
        const char* password;
        const char* verify;
        ShownMessage box;
    };
    // In listed order: overwrite question, password length, Verify, the RSA key files, then the
    // input file. Case four shows that RSA decryption still needs a 5-character password; case six
    // shows that RSA encryption does not.
    const Case cases[] = {
        {"No to the overwrite question comes before the password",
         false,
         false,
         plain,
         encrypted,
         "abc",
         "",
         {"File overwrite", "Overwrite 'Encrypted file' ?\r\n" + encrypted,
          MessageIcon::Question}},
        {"the same when decrypting",
         true,
         false,
         plain,
         encrypted,
         "abc",
         "",
         {"File overwrite", "Overwrite 'File to encrypt' ?\r\n" + plain,
          MessageIcon::Question}},
        {"a short password comes before missing files", false, false, missing, missing, "abcd",
         "abcd", passwordLength},
        {"so does a short password for decryption", true, true, missing, missing, "", "",
         passwordLength},
        {"then Verify",
         false,
         false,
         missing,
         missing,
         "abcde",
         "abcdX",
         {"Passwords don't match", "The two passwords don't match.\r\nFields Password and Verify",
          MessageIcon::Warning}},
        {"RSA encryption needs no password, but its public key",
         false,
         true,
         missing,
         missing,
         "",
         "",
         {"Public key file not found",
          "RSA Public key file not found.\r\nPlease use 'Public key' field to select (in "
          "'RSA_keys' folder) a valid RSA Public key to encrypt file with selected algorithm + "
          "RSA.",
          MessageIcon::Warning}},
        {"RSA decryption needs its private key; Verify is not read",
         true,
         true,
         missing,
         missing,
         "abcde",
         "other",
         {"Private key file not found",
          "RSA Private key file not found.\r\nPlease use 'Private key' field to select (in "
          "'RSA_keys' folder) a valid RSA Private key to decrypt file with with selected "
          "algorithm + RSA.",
          MessageIcon::Warning}},
        {"without RSA key the key fields do not matter",
         false,
         false,
         missing,
         missing,
         "abcde",
         "abcde",
         {"File not found",
          "File to encrypt not found.\r\n\r\nPlease select file to encrypt in 'File to encrypt' "
          "field.",
          MessageIcon::Warning}},
        {"the file to decrypt must exist",
         true,
         false,
         missing,
         missing,
         "abcde",
         "",
         {"File not found", "Encrypted file not found.", MessageIcon::Warning}},
    };
    // Both key fields point at a missing path, so any RSA case stops at its key check, while the
    // non-RSA cases show that these fields are ignored.
    ui.privateKeyEdit->setText(missing);
    ui.publicKeyEdit->setText(missing);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fill(c.decrypt, c.plain, c.encrypted, c.password, c.verify);
        ui.rsaKeyCheck->setChecked(c.rsa);
        // Answering No makes the overwrite question the end of the press, before the password is
        // looked at.
        if (c.box.icon == MessageIcon::Question) boxes.Answer(false);
        // A refusal opens no progress window and leaves both path fields as they were filled.
        EXPECT_TRUE(Press().empty());
        EXPECT_EQ(boxes.Shown(), std::vector<ShownMessage>{c.box});
        EXPECT_EQ(ui.fileToEncryptEdit->text(), c.plain);
        EXPECT_EQ(ui.encryptedFileEdit->text(), c.encrypted);
    }
    // Nothing was overwritten, and no new file appeared in the folder.
    EXPECT_EQ(ReadFile(folder / "plain.txt"), "plain");
    EXPECT_EQ(ReadFile(folder / "plain.txt.lwd"), "encrypted");
    EXPECT_EQ(folder.Entries(), (std::vector<std::string>{"plain.txt", "plain.txt.lwd"}));

    // Neither radio checked.
    for (QRadioButton* radio : {ui.encryptRadio, ui.decryptRadio}) {
        // A checked auto-exclusive radio cannot be unchecked through setChecked(false), so
        // exclusivity is turned off first.
        radio->setAutoExclusive(false);
        radio->setChecked(false);
    }
    ui.rsaKeyCheck->setChecked(false);
    // A valid password and RSA off let the press reach the direction check.
    ui.passwordEdit->setText("abcde");
    EXPECT_TRUE(Press().empty());
    EXPECT_EQ(boxes.Shown(), (std::vector<ShownMessage>{{"Select process",
                                                         "Please select encrypt or encrypt file.",
                                                         MessageIcon::Warning}}));
}

TEST_F(FileButtonTest, FilesMakeTheRoundTripAndNameTheirAlgorithm) {
    struct Case {
        // Pointer-to-member into the generated UI class, so one table can pick the radio to click.
        QRadioButton* Ui::MainDialog::*radio;
        bool doubleSize;
        QString name;
    };
    const Case cases[] = {
        {&Ui::MainDialog::aesRadio, false, "AES-128"},
        {&Ui::MainDialog::aesRadio, true, "AES-256"},
        {&Ui::MainDialog::blowfishRadio, true, "BlowFish-448"},
        {&Ui::MainDialog::tripleDesRadio, true, "3-key Triple DES"},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        // Each round's content differs ("round 1" followed by 3000 'r', then "round 2"...), so
        // output left from an earlier round could never match.
        const std::string content = "round " + std::to_string(++round) + std::string(3000, 'r');
        const QString plain = MakeFile("plain.txt", content);
        const QString encrypted = PathOf("plain.txt.lwd");
        // Removing the previous outputs keeps the overwrite question from appearing, since no
        // answer is readied for it.
        fs::remove(folder / "plain.txt.lwd");
        fs::remove(folder / "back.txt");
        (ui.*c.radio)->click();
        // With Double size, AES gives AES-256, and the expected names for Blowfish and Triple DES
        // are the ones tied to it.
        ui.doubleSizeCheck->setChecked(c.doubleSize);
        Fill(false, plain, encrypted, "a good password", "a good password");
        ProcessingSeen seen = PressForJob();
        EXPECT_EQ(seen.title, "Completed");
        EXPECT_EQ(seen.status, "Encryption completed. Algorithm: " + c.name + WrittenTo(encrypted));
        // Only decryption offers to open the result. A ".txt" result offers no unzip.
        EXPECT_FALSE(seen.openShown);

        // For decryption the plain field names the output; Verify is left empty.
        Fill(true, PathOf("back.txt"), encrypted, "a good password", "");
        seen = PressForJob();
        EXPECT_EQ(boxes.Shown(), std::vector<ShownMessage>{});
        EXPECT_EQ(seen.status,
                  "Decryption completed. Algorithm: " + c.name + WrittenTo(PathOf("back.txt")));
        EXPECT_TRUE(seen.openShown);
        EXPECT_FALSE(seen.unzipShown);
        EXPECT_EQ(ReadFile(folder / "back.txt"), content);
    }
}

// A path typed into the input field counts as chosen: the output name follows it, a proposal
// made for an earlier file never names the file written, a name the user gave stays.
TEST_F(FileButtonTest, TypedPathsBehaveLikeChosenOnes) {
    const std::string password = "a good password";
    ui.passwordEdit->setText(QString::fromStdString(password));
    ui.verifyEdit->setText(QString::fromStdString(password));
    // Decrypts outside the dialog with AES into "check", so the written file is judged
    // independently of what the GUI reports.
    const auto decrypted = [&](const std::string& name) {
        DecryptFile(CipherAlgorithm::AES, folder / name, folder / "check", password, false);
        return ReadFile(folder / "check");
    };
    {
        SCOPED_TRACE("typed on a fresh start");
        const QString typed = MakeFile("typed.txt", "typed");
        ui.fileToEncryptEdit->setText(typed);
        const ProcessingSeen seen = PressForJob();
        EXPECT_EQ(boxes.Shown(), std::vector<ShownMessage>{});
        // With no file chosen before, typing the input makes the output name the typed path plus
        // ".lwd", and leaves that field enabled.
        EXPECT_EQ(seen.status, "Encryption completed. Algorithm: AES-128" + WrittenTo(typed + ".lwd"));
        EXPECT_EQ(ui.encryptedFileEdit->text(), typed + ".lwd");
        EXPECT_TRUE(ui.encryptedFileEdit->isEnabled());
        EXPECT_EQ(decrypted("typed.txt.lwd"), "typed");
    }
    {
        SCOPED_TRACE("typed after another file was chosen");
        // SetFileToEncrypt proposes big.bin.lwd. The typed small.bin must replace that proposal,
        // or the job would overwrite a file the user did not name.
        dialog.SetFileToEncrypt(MakeFile("big.bin", "big"));
        WriteFile(folder / "big.bin.lwd", "the only copy");
        ui.fileToEncryptEdit->setText(MakeFile("small.bin", "small"));
        // A Yes is readied in case an overwrite question is asked.
        boxes.Answer(true);
        PressForJob();
        EXPECT_EQ(ReadFile(folder / "big.bin.lwd"), "the only copy");
        EXPECT_EQ(decrypted("small.bin.lwd"), "small");
    }
    {
        SCOPED_TRACE("a name the user gave stays");
        dialog.SetFileToEncrypt(MakeFile("a.txt", "a"));
        ui.encryptedFileEdit->setText(PathOf("mine.lwd"));
        ui.fileToEncryptEdit->setText(MakeFile("b.txt", "b"));
        // setText does not emit editingFinished, so it is emitted by hand, as a user leaving the
        // field would.
        emit ui.fileToEncryptEdit->editingFinished();
        // An output name the user set by hand survives a change of input.
        EXPECT_EQ(ui.encryptedFileEdit->text(), PathOf("mine.lwd"));
        PressForJob();
        EXPECT_EQ(decrypted("mine.lwd"), "b");
    }
    {
        SCOPED_TRACE("an encrypted file typed for decryption");
        ui.decryptRadio->click();
        ui.fileToEncryptEdit->clear();
        ui.encryptedFileEdit->setText(PathOf("typed.txt.lwd"));
        // Removing the first block's plaintext spares the overwrite question when decrypting back
        // to it.
        fs::remove(folder / "typed.txt");
        emit ui.encryptedFileEdit->editingFinished();
        EXPECT_TRUE(ui.fileToEncryptEdit->isEnabled());
        // Leaving the encrypted field proposes its name without ".lwd" and re-enables the output
        // field.
        EXPECT_EQ(ui.fileToEncryptEdit->text(), PathOf("typed.txt"));
        PressForJob();
        EXPECT_EQ(boxes.Shown(), std::vector<ShownMessage>{});
        EXPECT_EQ(ReadFile(folder / "typed.txt"), "typed");
    }
}

// A name without ".lwd" is never cut to make the output's name (four letters would leave
// nothing, or its folder): the job writes beside it under ".decrypted", and a failed one leaves
// the input as it was and nothing under that name.
TEST_F(FileButtonTest, ANameWithoutTheExtensionIsNeverCutForTheOutput) {
    const QString previous = QDir::currentPath();
    // The relative name "abcd" only resolves inside the test folder. The old directory is restored
    // right after Press, before any ASSERT can leave the test early.
    ASSERT_TRUE(QDir::setCurrent(TextFromPath(folder.path())));
    WriteFile(folder / "abcd", "not much of a name");
    // An empty plain field makes the dialog derive the output name itself.
    Fill(true, QString(), QStringLiteral("abcd"), "a good password", "");
    Press();
    QDir::setCurrent(previous);
    EXPECT_TRUE(ui.fileToEncryptEdit->text().endsWith(QStringLiteral("abcd.decrypted")))
        << ui.fileToEncryptEdit->text().toStdString();
    // The content is not an encrypted file, so the job fails with a single decryption error box.
    ASSERT_EQ(boxes.Shown().size(), 1u);
    EXPECT_EQ(boxes.Shown()[0].title, QStringLiteral("Error decrypting file"));
    EXPECT_EQ(ReadFile(folder / "abcd"), "not much of a name");
    EXPECT_FALSE(fs::exists(folder / "abcd.decrypted"));
}

TEST_F(FileButtonTest, WrongAlgorithmShowsTheLongBoxAndLeavesNoOutput) {
    WriteFile(folder / "report.pdf", "quarterly figures, version 7");
    EncryptFile(CipherAlgorithm::AES, folder / "report.pdf", folder / "report.pdf.lwd",
                "a good password", false);
    // Kept so the encrypted file can be checked byte for byte after the failed attempt.
    const std::string encrypted = ReadFile(folder / "report.pdf.lwd");
    // The file was encrypted with AES but TwoFish is selected, so decryption must fail.
    ui.twofishRadio->click();
    Fill(true, PathOf("decrypted.pdf"), PathOf("report.pdf.lwd"), "a good password", "");
    const ProcessingSeen seen = PressForJob();
    EXPECT_EQ(boxes.Shown(),
              (std::vector<ShownMessage>{
                  {"Error decrypting file",
                   "Wrong password or wrong algorithm.\r\n\r\nPlease select the algorithm used in "
                   "the encryption process and the 'Double size' option used.\r\nThe password may "
                   "be wrong.",
                   MessageIcon::Error}}));
    // The status names the algorithm that was selected, not the one used to encrypt.
    EXPECT_EQ(seen.status, "Decryption error. Algorithm: TwoFish-128");
    EXPECT_FALSE(seen.openShown);
    EXPECT_FALSE(fs::exists(folder / "decrypted.pdf"));
    EXPECT_EQ(ReadFile(folder / "report.pdf.lwd"), encrypted);
}

// "Wipe file after process" follows only an encryption that worked, the result says on a line
// of its own what became of the source and why, and the box is cleared once a job has used it.
TEST_F(FileButtonTest, WipeAfterProcessOnlyFollowsASuccessfulEncryption) {
    const std::string sourcePath = (folder / "source.txt").string();
    const QString wiped =
        QString::fromStdString("\nWipe file after process: " + sourcePath + " was wiped.");
    const QString notEncrypted = QString::fromStdString(
        "\nWipe file after process: " + sourcePath + " was kept, as it was not encrypted.");
    const QString readOnly = QString::fromStdString(
        "\nWipe file after process: " + sourcePath + " is read-only; it was kept.");
    const ShownMessage wipeFailed{
        "Wipe failed",
        QString::fromStdString("'File to encrypt' wipe failed.\r\n\r\n" + sourcePath +
                               " is read-only; it was kept"),
        MessageIcon::Error};
    struct Case {
        const char* what;
        // A path relative to the test folder; it may name a folder that does not exist.
        std::string output;  // below the test folder
        bool createExe;
        bool readOnlySource;
        std::vector<ShownMessage> boxes;
        QString status;
        bool sourceKept;
        bool outputWritten;
    };
    // Only the first case, a successful encryption of a writable source, wipes it. The failed jobs
    // and the read-only source all keep it, each with its own status line.
    const Case cases[] = {
        {"encrypted",
         "source.txt.lwd",
         false,
         false,
         {},
         "Encryption completed. Algorithm: AES-128" + WrittenTo(PathOf("source.txt.lwd")) + wiped,
         false,
         true},
        {"output folder missing",
         "no such folder/source.txt.lwd",
         false,
         false,
         {EncryptionError("cannot create " + (folder / "no such folder/source.txt.lwd").string() +
                          ": No such file or directory.")},
         "Encryption error. Algorithm: AES-128" + notEncrypted,
         true,
         false},
        // This test program carries no decryption program; the executable takes AES-256
        // whatever "Double size" shows.
        {"no decryption program to build on",
         "source.txt (Lockwarden).run",
         true,
         false,
         {EncryptionError("this program was built without the decryption program.")},
         "Encryption error. Algorithm: AES-256" + notEncrypted,
         true,
         false},
        {"encrypted, but the source is read-only",
         "source.txt.lwd",
         false,
         true,
         {wipeFailed},
         "Encryption completed. Algorithm: AES-128" + WrittenTo(PathOf("source.txt.lwd")) +
             readOnly,
         true,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Recreated on every pass, since the first case wipes it.
        const QString source = MakeFile("source.txt", "the only copy");
        // fs::permissions replaces by default, so the source is left with owner read only.
        if (c.readOnlySource) fs::permissions(folder / "source.txt", fs::perms::owner_read);
        Fill(false, source, PathOf(c.output), "a good password", "a good password");
        ui.createExeCheck->setChecked(c.createExe);
        // Ticked every pass, because each job clears the box.
        ui.wipeAfterCheck->setChecked(true);
        const ProcessingSeen seen = PressForJob();
        EXPECT_EQ(boxes.Shown(), c.boxes);
        EXPECT_EQ(seen.status, c.status);
        EXPECT_EQ(fs::exists(folder / "source.txt"), c.sourceKept);
        EXPECT_EQ(fs::exists(folder / c.output), c.outputWritten);
        // The field names the source only while it exists.
        EXPECT_EQ(ui.fileToEncryptEdit->text(), c.sourceKept ? source : QString());
        // The next job wipes only if the user ticks the box again.
        EXPECT_FALSE(ui.wipeAfterCheck->isChecked());
        if (c.sourceKept) {
            // Write permission is added back so the next MakeFile can overwrite the source.
            fs::permissions(folder / "source.txt", fs::perms::owner_all, fs::perm_options::add);
            EXPECT_EQ(ReadFile(folder / "source.txt"), "the only copy");
        }
        // The error_code overload means removing an output a failed case never wrote does not
        // throw.
        std::error_code ignored;
        fs::remove(folder / c.output, ignored);
    }

    // Unticked, the next encryption leaves the source alone and says nothing about a wipe.
    const QString source = MakeFile("source.txt", "the only copy");
    Fill(false, source, PathOf("source.txt.lwd"), "a good password", "a good password");
    const ProcessingSeen seen = PressForJob();
    EXPECT_EQ(seen.status,
              "Encryption completed. Algorithm: AES-128" + WrittenTo(PathOf("source.txt.lwd")));
    EXPECT_EQ(ReadFile(folder / "source.txt"), "the only copy");
}

TEST_F(FileButtonTest, ADecryptedArchiveOffersTheUnzip) {
    const std::string archive = "PK\x03\x04 stands in for an archive";
    WriteFile(folder / "Site.ZIP", archive);
    EncryptFile(CipherAlgorithm::AES, folder / "Site.ZIP", folder / "Site.ZIP.lwd",
                "a good password", false);
    // Removing the original lets the decryption write Site.ZIP without an overwrite question.
    fs::remove(folder / "Site.ZIP");
    ui.decryptRadio->click();
    dialog.SetFileToDecrypt(PathOf("Site.ZIP.lwd"));
    // Choosing the encrypted file proposes its name without ".lwd" as the output.
    ASSERT_EQ(ui.fileToEncryptEdit->text(), PathOf("Site.ZIP"));
    ui.passwordEdit->setText("a good password");
    const ProcessingSeen seen = PressForJob();
    EXPECT_EQ(seen.status, "Decryption completed. Algorithm: AES-128" + WrittenTo(PathOf("Site.ZIP")));
    EXPECT_TRUE(seen.openShown);
    // The upper-case ".ZIP" still brings the unzip and index-check offers.
    EXPECT_TRUE(seen.unzipShown);
    EXPECT_TRUE(seen.indexCheckShown);
    EXPECT_EQ(ReadFile(folder / "Site.ZIP"), archive);
}

// A FIFO, a device or a folder named as the job's input held the job at 0 % (a FIFO until
// something wrote into it) or failed it with a word that said nothing. Each is refused with
// the field named before the progress window opens. Should a window open all the same, the
// test lets the job go by opening the FIFO's other end, so that it cannot hang.
TEST_F(FileButtonTest, AnInputThatIsNoRegularFileIsRefusedBeforeTheJob) {
    // One FIFO for each direction, plus a folder; "/dev/null" supplies the device case.
    ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((folder / "pipe.lwd").c_str(), 0600), 0);
    fs::create_directory(folder / "a folder");
    struct Case {
        bool decrypt;
        QString input;
        const char* field;
    };
    const Case cases[] = {
        {false, PathOf("pipe"), "File to encrypt"},
        {false, PathOf("a folder"), "File to encrypt"},
        {false, QStringLiteral("/dev/null"), "File to encrypt"},
        {true, PathOf("pipe.lwd"), "Encrypted file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input.toStdString());
        const QString output = PathOf("out");
        if (c.decrypt) {
            Fill(true, output, c.input, "a good password", "");
        } else {
            Fill(false, c.input, output, "a good password", "a good password");
        }
        int windows = 0;
        // The timer is local, so it stops when each pass ends. Every 5 ms it checks for a modal
        // Processing window, counts it, and opens the input's write end without blocking. That
        // lets a reader blocked on the FIFO get through; the open simply fails with no reader, or
        // on the folder.
        QTimer release;
        QObject::connect(&release, &QTimer::timeout, [&] {
            if (qobject_cast<Processing*>(QApplication::activeModalWidget()) == nullptr) return;
            ++windows;
            const int fd = ::open(PathFromText(c.input).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) ::close(fd);
        });
        release.start(5);
        // The refusal comes before the job starts: no progress window, and the timer never saw
        // one.
        EXPECT_TRUE(Press().empty());
        EXPECT_EQ(windows, 0);
        // The box names the field and the path exactly as entered.
        const ShownMessage refused{
            "Not a regular file",
            QStringLiteral("'%1' is not a regular file:\r\n%2\r\n\r\nOnly regular files are "
                           "encrypted and decrypted: a folder, a device or a named pipe (FIFO) "
                           "is not.")
                .arg(QString::fromLatin1(c.field), c.input),
            MessageIcon::Warning};
        EXPECT_EQ(boxes.Shown(), std::vector<ShownMessage>{refused});
        // A refused job leaves nothing under the output name.
        EXPECT_FALSE(fs::exists(folder / "out"));
    }
}

}  // namespace
}  // namespace lockwarden::test
