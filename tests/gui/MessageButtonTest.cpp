// The message button: its refusals in their order, its error box, and round trips through the
// window that an independent engine call confirms.

#include "GuiTestSupport.h"

#include "cipher/MessageCipher.h"

namespace lockwarden::test {
namespace {

using MessageButtonTest = MainDialogTest;

// Each case leaves Input empty and satisfies one more check than the case before it, so the box
// that appears shows which refusal fires first. The last case pairs a mismatched Verify with
// decrypt mode and still gets the empty-input box.
TEST_F(MessageButtonTest, RefusesInTheDesignedOrder) {
    struct Case {
        const char* password;
        const char* verify;
        bool decrypt;
        ShownMessage box;
    };
    const Case cases[] = {
        // A short password is refused before the (empty) Input is looked at.
        {"abcd", "abcd", false,
         {"Password length", "Password length should be at least 5 characters.",
          MessageIcon::Warning}},
        {"abcde", "abcdX", false,
         {"Passwords don't match", "The two passwords don't match.\r\nFields Password and Verify",
          MessageIcon::Warning}},
        {"abcde", "abcde", false,
         {"No message to encrypt", "Please enter text to encrypt in 'Message Input' box",
          MessageIcon::Warning}},
        // Decrypting never compares Verify.
        {"abcde", "other", true,
         {"No message to decrypt", "Please enter text to decrypt in 'Message Input' box",
          MessageIcon::Warning}},
    };
    // Output is filled once before the loop, and every case checks it afterwards, so no refusal
    // may clear or overwrite it.
    ShowCrLf(ui.outputEdit, std::string("earlier result"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.box.title.toStdString());
        (c.decrypt ? ui.decryptRadio : ui.encryptRadio)->click();
        ui.passwordEdit->setText(c.password);
        ui.verifyEdit->setText(c.verify);
        // Boxes are cleared before each click, so the expectation sees only this click's boxes,
        // and it must be exactly one.
        boxes.Clear();
        ui.messageButton->click();
        EXPECT_EQ(boxes.Shown(), std::vector<ShownMessage>{c.box});
        EXPECT_EQ(ui.outputEdit->toPlainText(), "earlier result");
    }
}

TEST_F(MessageButtonTest, FailureShowsTheErrorBoxAndEmptiesOutput) {
    ui.decryptRadio->click();
    ui.passwordEdit->setText("password");
    // "00" is valid hex but too short for a cipher block, so the failure comes from the cipher
    // library and not from the window's own checks.
    ShowCrLf(ui.inputEdit, std::string("00"));  // not a whole cipher block
    ShowCrLf(ui.outputEdit, std::string("earlier result"));

    // Stdout is captured around the click so the test can check that the library printed its own
    // diagnostic.
    testing::internal::CaptureStdout();
    ui.messageButton->click();
    const std::string printed = testing::internal::GetCapturedStdout();

    EXPECT_EQ(boxes.Shown(),
              (std::vector<ShownMessage>{
                  {"Error decrypting message",
                   "Wrong password or wrong algorithm.\r\n\r\nPlease select the algorithm used in "
                   "the encryption process and the 'Double size' option used.\r\nThe password "
                   "may be wrong.",
                   MessageIcon::Error}}));
    EXPECT_FALSE(printed.empty());  // the library's own words, for whoever runs it in a terminal
    // On failure, Output is emptied, not left at "earlier result", while Input stays as typed.
    EXPECT_TRUE(ui.outputEdit->toPlainText().isEmpty());
    EXPECT_EQ(ReadCrLf(ui.inputEdit), "00");
}

TEST_F(MessageButtonTest, MessagesMakeTheRoundTripThroughTheWindow) {
    struct Case {
        // A pointer-to-member selects the same radio button in each fresh window's controls.
        QRadioButton* Ui::MainDialog::*radio;
        CipherAlgorithm algorithm;
        bool doubleSize;
    };
    const Case cases[] = {
        {&Ui::MainDialog::blowfishRadio, CipherAlgorithm::BlowFish, false},
        {&Ui::MainDialog::blowfishRadio, CipherAlgorithm::BlowFish, true},
        {&Ui::MainDialog::tripleDesRadio, CipherAlgorithm::TripleDES, false},
    };
    // The message mixes CRLF line breaks with multi-byte UTF-8 characters (é, €) to check that
    // both survive the round trip.
    const std::string message = "First line\r\nSecond line: caf\xc3\xa9 \xe2\x82\xac";
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.algorithm));
        // A new window per case keeps the radio and Double size choices from leaking between
        // cases.
        MainDialog window;
        Ui::MainDialog& controls = window.Controls();
        (controls.*c.radio)->click();
        if (c.doubleSize) controls.doubleSizeCheck->click();
        controls.passwordEdit->setText("correct horse");
        controls.verifyEdit->setText("correct horse");
        ShowCrLf(controls.inputEdit, message);
        controls.messageButton->click();
        const std::string encrypted = ReadCrLf(controls.outputEdit);
        ASSERT_FALSE(encrypted.empty());
        // Ciphertext must be uppercase hex only. Decrypting it with the engine directly proves it
        // is more than a string the window can read back.
        EXPECT_EQ(encrypted.find_first_not_of("0123456789ABCDEF"), std::string::npos);
        EXPECT_EQ(DecryptMessage(c.algorithm, encrypted, "correct horse", c.doubleSize), message);

        controls.decryptRadio->click();
        ShowCrLf(controls.inputEdit, encrypted);
        controls.messageButton->click();
        EXPECT_EQ(ReadCrLf(controls.outputEdit), message);
    }
    EXPECT_TRUE(boxes.Shown().empty());
}

TEST_F(MessageButtonTest, OnlyTheFirst55PasswordCharactersCount) {
    // 54 'p', then é, then X gives 56 QString characters. é is one character but two UTF-8 bytes.
    const QString typed = QString(54, u'p') + QString::fromUtf8("\xc3\xa9") + "X";  // 56 typed
    ui.passwordEdit->setText(typed);
    // Because no box appears, the passwords were compared only up to character 55.
    ui.verifyEdit->setText(typed.left(55) + "Y");  // differs only past the 55th character
    ShowCrLf(ui.inputEdit, std::string("short note"));
    ui.messageButton->click();
    EXPECT_TRUE(boxes.Shown().empty());
    // The key actually used is the first 55 characters in UTF-8, which is 56 bytes. Decrypting
    // with AES without Double size relies on the fixture window's defaults.
    const std::string used = std::string(54, 'p') + "\xc3\xa9";
    EXPECT_EQ(DecryptMessage(CipherAlgorithm::AES, ReadCrLf(ui.outputEdit), used, false),
              "short note");
}

}  // namespace
}  // namespace lockwarden::test
