// "Generate RSA keys", "Sign file", "Verify file signature" and the file button's "+ RSA" jobs,
// driven through the main window.

#include "GuiTestSupport.h"
#include "ProcessingDriver.h"
#include "unit/PubkeyTestSupport.h"

#include <QLabel>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>

#include <algorithm>

namespace lockwarden::test {
namespace {

namespace fs = std::filesystem;

// Drives the RSA commands through the main window fixture (MainDialogTest), with key files kept in
// an "RSA_keys" folder under the test folder. Key generation is started from the 1024 and 8192
// actions, with the owner name taken from the message input box. Signing and verifying read their
// paths from the window's fields. Their results show in the output edit and, for verification, in
// a separate result window. The "+ RSA" file job runs in a modal progress window, which a
// ProcessingDriver finishes and closes. Before each command, boxes.Clear() makes Shown() list only
// the messages of that command.
class PubkeyCommandsTest : public MainDialogTest {
protected:
    fs::path Keys() const { return folder / "RSA_keys"; }

    // The error_code overload turns a missing key folder into an empty list instead of an
    // exception, and sorting gives a fixed order for comparison.
    std::vector<std::string> KeyFolder() const {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(Keys(), ec)) {
            names.push_back(e.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    // Encrypt mode makes the command compare Verify with Password. Clearing the boxes first leaves
    // Shown() with only this attempt's messages.
    void Generate(const QString& owner, const QString& password, const QString& verify) {
        ui.encryptRadio->click();
        ui.passwordEdit->setText(password);
        ui.verifyEdit->setText(verify);
        ui.inputEdit->setPlainText(owner);
        boxes.Clear();
        ui.actionKeys1024->trigger();
        ASSERT_TRUE(WaitUntilIdle());
    }

    // The known-answer keys, in the key folder as a user would have them.
    void InstallVectorKeys() {
        fs::create_directories(Keys());
        // Writes both files of each known-answer key into the key folder.
        for (const auto& [name, key] : keys) WriteKeyFiles(key, Keys());
    }

    std::map<std::string, VectorKey> keys = VectorKeys();
};

// The cases show the order of the checks. The first has an empty owner and a short password, yet
// only the length warning appears, so length is checked first. Next comes the Verify match, then
// the empty owner, then the 33-character owner, one over the 32 maximum.
TEST_F(PubkeyCommandsTest, KeyGenerationRefusesInTheDesignedOrder) {
    const ShownMessage tooShort{"Password length",
                                "Password length should be at least 5 characters.",
                                MessageIcon::Warning};
    struct Case {
        QString owner, password, verify;
        ShownMessage box;
    };
    const Case cases[] = {
        {"", "abcd", "abcd", tooShort},
        {"", "abcde", "abcdX",
         {"Passwords don't match", "The two passwords don't match.\r\nFields Password and Verify.",
          MessageIcon::Warning}},
        {"", "abcde", "abcde",
         {"Owner name required",
          "Please enter in 'Message Input' box the name of the owner of the keys.\r\n\r\n"
          "Example 1: John_Smith\r\nExample 2: Enterprise_Corp\r\nExample 3: Maria_Garcia\r\n"
          "Example 4: Research_Lab",
          MessageIcon::Warning}},
        {QString(33, 'x'), "abcde", "abcde",
         {"Owner name length",
          "Owner name length in 'Message Input' box should be maximum 32 characters.",
          MessageIcon::Warning}},
    };
    for (const Case& c : cases) {
        Generate(c.owner, c.password, c.verify);
        EXPECT_EQ(boxes.Shown(), std::vector<ShownMessage>{c.box});
    }
    // Owners that would leave the folder, or span lines, are refused with one box titled "Owner
    // name".
    for (const QString owner : {"../escape", "..", "two\nlines", "a/b"}) {
        Generate(owner, "abcde", "abcde");
        ASSERT_EQ(boxes.Shown().size(), 1u) << owner.toStdString();
        EXPECT_EQ(boxes.Shown()[0].title, "Owner name");
    }
    EXPECT_EQ(KeyFolder(), std::vector<std::string>{});
    // Nothing was written, neither inside the key folder nor beside it through "../escape".
    EXPECT_FALSE(fs::exists(folder / "escape_1024.kpub"));
}

TEST_F(PubkeyCommandsTest, KeyGenerationWritesThePairAndAsksBeforeReplacingIt) {
    // With "Decrypt" checked the Verify field is not compared.
    ui.decryptRadio->click();
    ui.passwordEdit->setText("abcde");
    ui.verifyEdit->setText("");
    // 32 characters, exactly the maximum, is accepted.
    ui.inputEdit->setPlainText(QString(32, 'O'));
    ui.actionKeys1024->trigger();
    ASSERT_TRUE(WaitUntilIdle());
    // The result names the folder by its full path and offers to open it; No is the default.
    const QString keys = TextFromPath(Keys());
    const ShownMessage openFolder{"RSA keys", "Open the folder " + keys + " ?",
                                  MessageIcon::Question};
    EXPECT_EQ(boxes.Shown(), std::vector<ShownMessage>{openFolder});
    EXPECT_EQ(ReadCrLf(ui.outputEdit),
              "RSA keys (Private and Public 1024 bits) generated successfully in 'RSA_keys' "
              "folder.\r\n" + keys.toStdString());
    const std::string owner(32, 'O');
    EXPECT_EQ(KeyFolder(), (std::vector<std::string>{owner + "_1024.kpriv", owner + "_1024.kpub"}));

    // The old private key is kept, to tell whether the next runs replaced it.
    const std::string before = ReadFile(Keys() / (owner + "_1024.kpriv"));
    boxes.Clear();
    // The only box this time is the overwrite question, and No keeps the existing pair.
    boxes.Answer(false);
    ui.actionKeys1024->trigger();
    ASSERT_TRUE(WaitUntilIdle());
    ASSERT_EQ(boxes.Shown().size(), 1u);
    EXPECT_EQ(boxes.Shown()[0].title, "Keys overwrite");
    // The question names both files it would replace.
    for (const char* extension : {".kpriv", ".kpub"}) {
        EXPECT_TRUE(boxes.Shown()[0].text.contains(
            TextFromPath(Keys() / (owner + "_1024" + extension)) + "\r\n"))
            << boxes.Shown()[0].text.toStdString();
    }
    EXPECT_EQ(ReadFile(Keys() / (owner + "_1024.kpriv")), before);

    // Yes to both: this test platform opens no folder, so the user learns where it is.
    boxes.Clear();
    boxes.Answer(true);
    // The first Yes answers the overwrite question and the second the offer to open the folder.
    // That gives three boxes: the question, the offer and the error.
    boxes.Answer(true);
    ui.actionKeys1024->trigger();
    ASSERT_TRUE(WaitUntilIdle());
    ASSERT_EQ(boxes.Shown().size(), 3u);
    EXPECT_EQ(boxes.Shown()[1], openFolder);
    EXPECT_EQ(boxes.Shown()[2],
              (ShownMessage{"RSA keys", "No program could open the folder.\r\nIt is " + keys,
                            MessageIcon::Error}));
    // A fresh pair was generated, so the private key file no longer matches the old one.
    EXPECT_NE(ReadFile(Keys() / (owner + "_1024.kpriv")), before);
    EXPECT_EQ(KeyFolder(), (std::vector<std::string>{owner + "_1024.kpriv", owner + "_1024.kpub"}));
}

// An 8192-bit pair takes long enough that a user may give up: Cancel ends the generation
// between candidates, nothing is written and no message is shown.
TEST_F(PubkeyCommandsTest, CancelStopsKeyGenerationWithoutWritingAnything) {
    ui.encryptRadio->click();
    ui.passwordEdit->setText("abcde");
    ui.verifyEdit->setText("abcde");
    ui.inputEdit->setPlainText("Patient");
    ui.outputEdit->setPlainText("earlier");
    boxes.Clear();
    // The flag makes sure the Cancel button of the progress dialog is clicked only once, the first
    // time a visible dialog is found.
    bool cancelled = false;
    QTimer poll;
    poll.setInterval(50);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        for (QProgressDialog* progress : dialog.findChildren<QProgressDialog*>()) {
            if (!progress->isVisible() || cancelled) continue;
            if (auto* cancel = progress->findChild<QPushButton*>()) {
                cancelled = true;
                cancel->click();
            }
        }
    });
    poll.start();
    ui.actionKeys8192->trigger();
    // Up to two minutes, so that a generation that ignored the cancel fails the test instead of
    // blocking it.
    ASSERT_TRUE(QTest::qWaitFor([this] { return !dialog.IsBusy(); }, 120000));
    poll.stop();
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(boxes.Shown(), std::vector<ShownMessage>{});
    // A cancelled generation leaves the earlier output text as it was.
    EXPECT_EQ(ui.outputEdit->toPlainText(), "earlier");
    EXPECT_EQ(KeyFolder(), std::vector<std::string>{});
    EXPECT_FALSE(dialog.IsBusy());
}

TEST_F(PubkeyCommandsTest, SignAndVerifyThroughTheWindow) {
    InstallVectorKeys();
    // The extra dot checks that the signature name is the full file name plus ".sig".
    const QString file = MakeFile("contract.v2.pdf", std::string(200000, 'c'));
    ui.signFileEdit->setText(file);
    ui.privateKeyEdit->setText(TextFromPath(Keys() / "Bob_2048.kpriv"));
    // A wrong password shows the error box and writes no signature file.
    ui.passwordEdit->setText("wrong password");
    ui.signButton->click();
    ASSERT_TRUE(WaitUntilIdle());
    EXPECT_EQ(boxes.Shown(), (std::vector<ShownMessage>{{"Wrong password",
                                                         "Wrong password for this Private key",
                                                         MessageIcon::Error}}));
    EXPECT_FALSE(fs::exists(folder / "RSA_signatures" / "contract.v2.pdf.sig"));

    boxes.Clear();
    ui.passwordEdit->setText(QString::fromStdString(keys.at("Bob_2048").password));
    ui.signButton->click();
    ASSERT_TRUE(WaitUntilIdle());
    EXPECT_EQ(boxes.Shown(), std::vector<ShownMessage>{});
    const fs::path sig = folder / "RSA_signatures" / "contract.v2.pdf.sig";
    EXPECT_EQ(ReadCrLf(ui.outputEdit),
              "Signature file 'contract.v2.pdf.sig' generated successfully in 'RSA_signatures' "
              "folder.\r\n" + sig.string());
    // The signature file is expected to be exactly 512 bytes.
    EXPECT_EQ(ReadFile(sig).size(), 512u);

    ui.signatureEdit->setText(TextFromPath(sig));
    ui.verifySignatureButton->click();
    ASSERT_TRUE(WaitUntilIdle());
    EXPECT_EQ(ui.outputEdit->toPlainText(),
              "*************************\nVerification successfully\n"
              "*************************\n\nThe signature and integrity of the file have been "
              "verified.\nThe signer of the file is:\nBob_2048");
    // The whole result also opens in a window of its own, good news with its own icon.
    std::vector<ResultWindow*> results = OpenResults(dialog);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0]->windowTitle(), "Verify file signature");
    EXPECT_EQ(results[0]->Tone(), ResultTone::Success);
    EXPECT_EQ(results[0]->TextBox()->toPlainText(), ui.outputEdit->toPlainText());
    results[0]->close();

    // Same length, but the content changes from 'c' to 'C', so verifying against the same
    // signature must fail.
    WriteFile(folder / "contract.v2.pdf", std::string(200000, 'C'));
    ui.verifySignatureButton->click();
    ASSERT_TRUE(WaitUntilIdle());
    EXPECT_TRUE(ui.outputEdit->toPlainText().startsWith(
        "*******************\nVerification failed\n*******************\n"));
    results = OpenResults(dialog);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0]->Tone(), ResultTone::Failure);
    // The failure window shows a real icon, not an empty pixmap.
    EXPECT_NE(results[0]->Icon()->pixmap().cacheKey(), QPixmap().cacheKey());
    results[0]->close();
    EXPECT_EQ(boxes.Shown(), std::vector<ShownMessage>{});
    EXPECT_EQ(KeyFolder(), (std::vector<std::string>{"Alice_1024.kpriv", "Alice_1024.kpub",
                                                     "Bob_2048.kpriv", "Bob_2048.kpub"}));
}

TEST_F(PubkeyCommandsTest, FileJobEncryptsToAPublicKey) {
    InstallVectorKeys();
    const std::string content(70000, 'p');
    const QString plain = MakeFile("plain.txt", content);
    // Public and private key paths are both filled in; encryption uses the public one and
    // decryption the private one.
    ui.rsaKeyCheck->setChecked(true);
    ui.serpentRadio->click();
    ui.publicKeyEdit->setText(TextFromPath(Keys() / "Alice_1024.kpub"));
    ui.privateKeyEdit->setText(TextFromPath(Keys() / "Alice_1024.kpriv"));

    // No password is needed to encrypt to a public key.
    ui.encryptRadio->click();
    ui.fileToEncryptEdit->setText(plain);
    ui.encryptedFileEdit->setText(PathOf("plain.txt.lwd"));
    ui.passwordEdit->setText("");
    ui.verifyEdit->setText("");
    {
        // The driver must exist before the click. The click returns only after the driver has
        // closed the modal progress window, so seen already holds the result when it is checked.
        ProcessingDriver driver;
        ui.fileJobButton->click();
        ASSERT_EQ(driver.seen.size(), 1u);
        EXPECT_EQ(driver.seen[0].status, "Encryption completed. Algorithm: Serpent-128 + RSA\nWritten to " +
                                             PathOf("plain.txt.lwd"));
    }
    // 70000 is a multiple of 16 (70000 / 16 = 4375), so padding adds a whole block: 4376 * 16 =
    // 70016 bytes. With the 128-byte header that makes 70144 bytes.
    EXPECT_EQ(fs::file_size(folder / "plain.txt.lwd"), 128u + (70000 / 16 + 1) * 16);

    struct Case {
        QString password;
        QString status;
        std::vector<ShownMessage> boxes;
    };
    const Case cases[] = {
        {"wrong password", "Decryption error. Algorithm: Serpent-128 + RSA",
         {{"Wrong password", "Wrong password for this Private key", MessageIcon::Error}}},
        {QString::fromStdString(keys.at("Alice_1024").password),
         "Decryption completed. Algorithm: Serpent-128 + RSA\nWritten to " + PathOf("back.txt"),
         {}},
    };
    ui.decryptRadio->click();
    // In decrypt mode the first path field names the output, back.txt, and the second the
    // encrypted input.
    for (const Case& c : cases) {
        ui.fileToEncryptEdit->setText(PathOf("back.txt"));
        ui.encryptedFileEdit->setText(PathOf("plain.txt.lwd"));
        ui.passwordEdit->setText(c.password);
        boxes.Clear();
        ProcessingDriver driver;
        ui.fileJobButton->click();
        ASSERT_EQ(driver.seen.size(), 1u);
        EXPECT_EQ(driver.seen[0].status, c.status);
        EXPECT_EQ(boxes.Shown(), c.boxes);
    }
    // Only the correct password wrote back.txt, and it matches the original plain text.
    EXPECT_EQ(ReadFile(folder / "back.txt"), content);
    // The RSA jobs read the key folder without changing it.
    EXPECT_EQ(KeyFolder(), (std::vector<std::string>{"Alice_1024.kpriv", "Alice_1024.kpub",
                                                     "Bob_2048.kpriv", "Bob_2048.kpub"}));
}

}  // namespace
}  // namespace lockwarden::test
