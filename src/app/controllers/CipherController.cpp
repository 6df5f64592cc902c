#include "app/controllers/CipherController.h"

#include "app/MainDialog.h"
#include "cipher/CipherTexts.h"
#include "cipher/MessageCipher.h"
#include "cipher/ui/Processing.h"
#include "jobs/FileJob.h"
#include "jobs/HybridFileJob.h"
#include "platform/AppFolder.h"
#include "platform/PosixFile.h"
#include "platform/Secret.h"
#include "platform/Settings.h"
#include "platform/ui/EditText.h"
#include "platform/ui/MessageBox.h"
#include "stub/CarriedStub.h"
#include "ui_MainDialog.h"

#include <cryptopp/cryptlib.h>

#include <filesystem>
#include <iostream>
#include <optional>
#include <system_error>

namespace lockwarden {
namespace {

namespace fs = std::filesystem;

// A field that names an existing file is replaced only when the user says so.
bool MayOverwrite(QWidget* owner, QLineEdit* field, const QString& question) {
    if (!PathExists(field->text()) ||
        MessageBox::Ask(owner, QStringLiteral("File overwrite"),
                        question + QStringLiteral("\r\n") + FullPath(field->text()))) {
        return true;
    }
    field->setFocus();
    return false;
}

// A FIFO, a device or a folder in the input field would hold the job or fail it: refused with
// the field named before anything starts.
bool RegularInput(QWidget* owner, QLineEdit* field, const char* fieldName) {
    try {
        RequireRegularFile(PathFromText(field->text()), "not found");
        return true;
    } catch (const NotRegularFileError&) {
    } catch (const FileError&) {
        return true;  // a file that went meanwhile is the job's to report
    }
    MessageBox::Warning(owner, QStringLiteral("Not a regular file"),
                        QStringLiteral("'%1' is not a regular file:\r\n%2\r\n\r\n%3")
                            .arg(QString::fromLatin1(fieldName), field->text(),
                                 QString::fromLatin1(kOnlyRegularFiles)));
    field->setFocus();
    return false;
}

// A job never starts without a name to write to: the engine would only say "error".
void NameMissing(QWidget* owner, QLineEdit* field, const char* fieldName) {
    MessageBox::Warning(owner, QStringLiteral("Output file not selected"),
                        QStringLiteral("Please enter the name of the file to write in '%1' "
                                       "field.")
                            .arg(QString::fromLatin1(fieldName)));
    field->setFocus();
}

}  // namespace

CipherController::CipherController(MainDialog& main) : main_(main) {
    const Ui::MainDialog& ui = main.Controls();
    connect(ui.messageButton, &QPushButton::clicked, this,
            &CipherController::EncryptOrDecryptMessage);
    connect(ui.fileJobButton, &QPushButton::clicked, this,
            &CipherController::EncryptOrDecryptFile);
    main.Busy().AddFileCommand(ui.fileJobButton);
}

// The message button: encrypts or decrypts the "Input" text into "Output" with the chosen
// algorithm. The checks run in this order so that a refused password never reads the text.
void CipherController::EncryptOrDecryptMessage() {
    Ui::MainDialog& ui = main_.Controls();
    const bool encrypt = ui.encryptRadio->isChecked();
    // The algorithm shown off would otherwise be used without the user seeing which.
    if (encrypt && main_.SealingApplies()) {
        MessageBox::Warning(&main_, QStringLiteral("Message encryption"),
                            QStringLiteral("Sealing applies to files only: a message is "
                                           "encrypted with the algorithm of the 'Algorithm' "
                                           "group.\r\nUncheck 'Sealed (detects tampering)' to "
                                           "choose it."));
        return;
    }
    WipedString password;
    if (!main_.AcceptPassword(encrypt, password)) {
        return;
    }
    const std::string input = ReadCrLf(ui.inputEdit);
    if (input.empty()) {
        if (encrypt) {
            MessageBox::Warning(&main_, QStringLiteral("No message to encrypt"),
                                QStringLiteral("Please enter text to encrypt in 'Message Input' "
                                               "box"));
        } else {
            MessageBox::Warning(&main_, QStringLiteral("No message to decrypt"),
                                QStringLiteral("Please enter text to decrypt in 'Message Input' "
                                               "box"));
        }
        return;
    }
    const CipherAlgorithm algorithm = main_.SelectedAlgorithm();
    const bool doubleSize = main_.DoubleSize();
    try {
        std::string result;
        if (encrypt) {
            result = EncryptMessage(algorithm, input, password.get(), doubleSize);
        } else if (ui.decryptRadio->isChecked()) {
            result = DecryptMessage(algorithm, input, password.get(), doubleSize);
        } else {
            MessageBox::Warning(&main_, QStringLiteral("Select process"),
                                QStringLiteral("Please select encrypt or encrypt message"));
            return;
        }
        ShowCrLf(ui.outputEdit, result);
    } catch (const CryptoPP::Exception& e) {
        std::cout << e.what() << std::endl;
        // The old plaintext goes before the box: it must not pass for this message's.
        ui.outputEdit->clear();
        MessageBox::Error(&main_, QStringLiteral("Error decrypting message"),
                          QString::fromLatin1(kWrongPasswordOrAlgorithm));
    }
}

// The file button: checks the fields in a fixed order, runs the job in the progress window and,
// after an encryption that worked, wipes the source when asked to.
void CipherController::EncryptOrDecryptFile() {
    Ui::MainDialog& ui = main_.Controls();
    QWidget* owner = &main_;
    // A path typed into the input field may not have finished its editing (a click does not
    // always take the focus): the output name must follow it before anything is asked.
    main_.AdoptTypedPath();
    const QString plainFile = ui.fileToEncryptEdit->text();
    const QString encryptedFile = ui.encryptedFileEdit->text();
    const QString privateKey = ui.privateKeyEdit->text();
    const QString publicKey = ui.publicKeyEdit->text();
    const bool encrypt = ui.encryptRadio->isChecked();
    const bool decrypt = ui.decryptRadio->isChecked();
    const bool rsa = ui.rsaKeyCheck->isChecked();
    const bool sealed = encrypt && main_.SealingApplies();
    // What the job would refuse only after the questions: said first, with the way out.
    if (sealed && rsa) {
        MessageBox::Warning(owner, QStringLiteral("Sealed file"),
                            QStringLiteral("A sealed file is encrypted with a password, not to a "
                                           "public key.\r\nUncheck 'RSA key' to seal the file, "
                                           "or 'Sealed (detects tampering)' to encrypt it with "
                                           "the chosen algorithm + RSA."));
        return;
    }

    if (encrypt) {
        if (!MayOverwrite(owner, ui.encryptedFileEdit,
                          QStringLiteral("Overwrite 'Encrypted file' ?"))) {
            return;
        }
    } else if (decrypt && !MayOverwrite(owner, ui.fileToEncryptEdit,
                                        QStringLiteral("Overwrite 'File to encrypt' ?"))) {
        return;
    }

    WipedString password;
    if (rsa && encrypt) {
        // The file is encrypted to the public key; no password is involved.
        password.get() = "void";
    } else if (!main_.AcceptPassword(encrypt, password)) {
        return;
    }
    if (rsa && encrypt && !PathExists(publicKey)) {
        MessageBox::Warning(
            owner, QStringLiteral("Public key file not found"),
            QStringLiteral("RSA Public key file not found.\r\nPlease use 'Public key' field to "
                           "select (in 'RSA_keys' folder) a valid RSA Public key to encrypt file "
                           "with selected algorithm + RSA."));
        return;
    }
    if (rsa && decrypt && !PathExists(privateKey)) {
        MessageBox::Warning(
            owner, QStringLiteral("Private key file not found"),
            QStringLiteral("RSA Private key file not found.\r\nPlease use 'Private key' field to "
                           "select (in 'RSA_keys' folder) a valid RSA Private key to decrypt file "
                           "with with selected algorithm + RSA."));
        return;
    }

    FileJobRecord record;
    record.algorithm = main_.SelectedAlgorithm();
    record.doubleSize = main_.DoubleSize();
    record.password = password.get();
    if (encrypt) {
        if (!PathExists(plainFile)) {
            MessageBox::Warning(owner, QStringLiteral("File not found"),
                                QStringLiteral("File to encrypt not found.\r\n\r\nPlease select "
                                               "file to encrypt in 'File to encrypt' field."));
            return;
        }
        if (!RegularInput(owner, ui.fileToEncryptEdit, "File to encrypt")) {
            return;
        }
        if (encryptedFile.isEmpty()) {
            NameMissing(owner, ui.encryptedFileEdit, "Encrypted file");
            return;
        }
        record.mode = FileJobMode::Encrypt;
        if (ui.createExeCheck->isChecked()) {
            // The decryption program knows AES with the long key, and sealed files.
            record.mode = FileJobMode::SelfDecrypting;
            record.algorithm = CipherAlgorithm::AES;
            record.doubleSize = true;
        }
        if (sealed) {
            record.sealed = true;
            record.sealedParameters = SealedParametersFrom(Settings::Current());
        }
        record.input = PathFromText(plainFile);
        record.output = PathFromText(encryptedFile);
        record.inputWipedAfter = ui.wipeAfterCheck->isChecked();
        if (rsa) record.publicKey = PathFromText(publicKey);
    } else if (decrypt) {
        if (!PathExists(encryptedFile)) {
            MessageBox::Warning(owner, QStringLiteral("File not found"),
                                QStringLiteral("Encrypted file not found."));
            return;
        }
        if (!RegularInput(owner, ui.encryptedFileEdit, "Encrypted file")) {
            return;
        }
        if (plainFile.isEmpty()) {
            NameMissing(owner, ui.fileToEncryptEdit, "File to encrypt");
            return;
        }
        record.mode = FileJobMode::Decrypt;
        record.input = PathFromText(encryptedFile);
        record.output = PathFromText(plainFile);
        if (rsa) record.privateKey = PathFromText(privateKey);
    } else {
        MessageBox::Warning(owner, QStringLiteral("Select process"),
                            QStringLiteral("Please select encrypt or encrypt file."));
        return;
    }

    // Until the job, and the wipe it may end with, is over, no other command may touch these
    // files.
    const BusyState::Guard busy = main_.Busy().Begin();
    std::optional<WipeResult> wiped;
    {
        Processing processing(
            [&record](const FileJobEvents& events) {
                return RunFileJob(record, CarriedStub(), events, HybridFileOperations());
            },
            record.output, owner);
        processing.exec();
        if (processing.Outcome()) wiped = processing.Outcome()->wipe;
    }
    if (wiped && *wiped) {
        // The field would name a file that is no more.
        ui.fileToEncryptEdit->clear();
    }
    // A wipe is armed for one job at a time: the result line has said what it did, and the next
    // job wipes only when the box is ticked again.
    if (record.inputWipedAfter) ui.wipeAfterCheck->setChecked(false);
}

}  // namespace lockwarden
