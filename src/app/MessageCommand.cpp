/*
 * Runs the message button and the password check that every command shares.
 * EncryptOrDecryptMessage takes the direction from the Encrypt radio and checks the password
 * through AcceptPassword. It then reads Input with CRLF line ends and passes the selected
 * algorithm and "Double size" to EncryptMessage or DecryptMessage, showing the result in Output. A
 * CryptoPP exception from either call is printed to standard output and reported as a wrong
 * password or algorithm, and Output is emptied.
 */
#include "app/MainDialog.h"

#include "cipher/MessageCipher.h"
#include "cipher/Password.h"
#include "platform/ui/EditText.h"
#include "platform/ui/MessageBox.h"
#include "ui_MainDialog.h"

#include <cryptopp/cryptlib.h>

#include <iostream>

namespace lockwarden {

// The message button: encrypts or decrypts the "Input" text into "Output" with the chosen
// algorithm. The checks run in this order so that a refused password never reads the text.
void MainDialog::EncryptOrDecryptMessage() {
    Ui::MainDialog& ui = *ui_;
    const bool encrypt = ui.encryptRadio->isChecked();
    WipedString password;
    // The direction doubles as compareVerify: an encryption needs "Verify" to match, while a
    // decryption takes the password as typed.
    if (!AcceptPassword(encrypt, password)) {
        return;
    }
    // Read only after the password passed, so a refused password leaves the text unread.
    const std::string input = ReadCrLf(ui.inputEdit);
    if (input.empty()) {
        if (encrypt) {
            MessageBox::Warning(this, QStringLiteral("No message to encrypt"),
                                QStringLiteral("Please enter text to encrypt in 'Message Input' "
                                               "box"));
        } else {
            MessageBox::Warning(this, QStringLiteral("No message to decrypt"),
                                QStringLiteral("Please enter text to decrypt in 'Message Input' "
                                               "box"));
        }
        return;
    }
    // The algorithm and "Double size" are read just before the call, so the cipher gets what the
    // controls show at this moment.
    const CipherAlgorithm algorithm = SelectedAlgorithm();
    const bool doubleSize = DoubleSize();
    try {
        std::string result;
        if (encrypt) {
            result = EncryptMessage(algorithm, input, password.get(), doubleSize);
        } else if (ui.decryptRadio->isChecked()) {
            result = DecryptMessage(algorithm, input, password.get(), doubleSize);
        } else {
            MessageBox::Warning(this, QStringLiteral("Select process"),
                                QStringLiteral("Please select encrypt or encrypt message"));
            return;
        }
        ShowCrLf(ui.outputEdit, result);
    } catch (const CryptoPP::Exception& e) {
        std::cout << e.what() << std::endl;
        MessageBox::Error(this, QStringLiteral("Error decrypting message"),
                          QStringLiteral("Wrong password or wrong algorithm.\r\n\r\nPlease select "
                                         "the algorithm used in the encryption process and the "
                                         "'Double size' option used.\r\nThe password may be "
                                         "wrong."));
        // Emptied so that the previous result cannot be taken for this message's.
        ui.outputEdit->clear();
    }
}

bool MainDialog::AcceptPassword(bool compareVerify, WipedString& password) {
    ReadPassword(ui_->passwordEdit, password);
    // The warning gives the minimum as 5, so a 4-character password stops here before "Verify" is
    // read.
    if (CountCharacters(password.get()) < kPasswordMinimumCharacters) {
        MessageBox::Warning(this, QStringLiteral("Password length"),
                            QStringLiteral("Password length should be at least 5 characters."));
        return false;
    }
    // "Verify" is read on every call but compared only when compareVerify is true.
    WipedString verify;
    ReadPassword(ui_->verifyEdit, verify);
    if (compareVerify && password.get() != verify.get()) {
        MessageBox::Warning(this, QStringLiteral("Passwords don't match"),
                            QStringLiteral("The two passwords don't match.\r\nFields Password "
                                           "and Verify"));
        return false;
    }
    return true;
}

}  // namespace lockwarden
