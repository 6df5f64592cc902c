/*
 * Runs the main window's three folder commands: encrypting, decrypting and wiping every file of
 * the folder named through a file field. Each command returns at once while a batch is running,
 * takes the folder through ChosenFolder, asks for confirmation or a password, then gives
 * RunFolderBatch a job for the worker and a handler for its result. The key is derived on the
 * calling thread and shared as a const FileKey, so the password never leaves this method.
 * RunFolderBatch disables the conflicting commands, shows progress lines in the output, and
 * restores everything when the batch ends, calling the handler only when the batch ran to its end.
 */
#include "app/MainDialog.h"

#include "cipher/Password.h"
#include "jobs/FolderBatch.h"
#include "platform/ui/EditText.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/Sound.h"
#include "ui_MainDialog.h"

#include <QApplication>

#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <system_error>

namespace lockwarden {
namespace {

namespace fs = std::filesystem;

// The folder of the file named in `field`, or nothing after telling the user why not.
std::optional<fs::path> ChosenFolder(QWidget* owner, const QLineEdit* field,
                                     const QString& notSelected) {
    // An empty field gets the caller's own text, which names the field to fill in.
    const QString text = field->text();
    if (text.isEmpty()) {
        MessageBox::Warning(owner, QStringLiteral("Folder not selected"), notSelected);
        return std::nullopt;
    }
    // The field names a file, and the batch works on that file's folder; the error_code form of
    // is_directory makes a path that cannot be read count as no folder rather than throw.
    const fs::path folder = FolderOfField(PathFromText(text).native());
    std::error_code error;
    if (!fs::is_directory(folder, error)) {
        MessageBox::Warning(owner, QStringLiteral("Folder not found"),
                            QStringLiteral("Folder not found.\r\nPlease select a valid folder."));
        return std::nullopt;
    }
    return folder;
}

// The library's reason goes to standard output, flushed by std::endl; the user only sees the
// generic message box.
void PrintLibraryError(const FolderBatchResult& result) {
    std::cout << result.error << std::endl;
}

}  // namespace

// "Encrypt folder contents": every file of the folder of "File to encrypt" to <file>.lwd.
void MainDialog::EncryptFolder() {
    // The commands are disabled while a batch runs, and this check keeps a second one from
    // starting anyway.
    if (folderBatch_.Running()) {
        return;
    }
    Ui::MainDialog& ui = *ui_;
    const auto folder = ChosenFolder(
        this, ui.fileToEncryptEdit,
        QStringLiteral("Folder not selected.\r\nPlease select folder to encrypt in 'File to "
                       "encrypt' field.\r\nJust select a file from the folder."));
    if (!folder) {
        return;
    }
    WipedString password;
    // A refused password ends the command before anything is asked or started.
    if (!AcceptPassword(true, password)) {
        return;
    }
    const bool wipeAfter = ui.wipeAfterCheck->isChecked();
    // Declining the wipe question cancels the whole encryption, not only the wiping.
    if (wipeAfter &&
        !MessageBox::Ask(this, QStringLiteral("Wipe folder files"),
                         QStringLiteral("Are you sure you want to wipe files in folder '%1' after "
                                        "the encryption process ?")
                             .arg(TextFromPath(*folder)))) {
        return;
    }
    // Derived here, once, so the password itself never reaches the worker.
    const auto key = std::make_shared<const FileKey>(SelectedAlgorithm(), password.get(),
                                                     DoubleSize());
    RunFolderBatch(
        QStringLiteral("Encrypting file: %1 / %2"),
        [key, folder = *folder, wipeAfter](const BatchProgress& progress) {
            return EncryptFolderFiles(folder, *key, wipeAfter, progress);
        },
        [this, folder = *folder](const FolderBatchResult& result) {
            if (result.failed) {
                PrintLibraryError(result);
                MessageBox::Warning(this, QStringLiteral("Encryption error"),
                                    QStringLiteral("Error encrypting folder files."));
                return;
            }
            ShowCrLf(ui_->outputEdit, EncryptFolderSummary(folder, result));
            // No file encrypted, as in an empty folder, gives the exclamation beep instead of the
            // information one.
            SystemBeep(result.done > 0 ? Beep::Information : Beep::Exclamation);
        });
}

// "Decrypt folder contents": every *.lwd file of the folder of "Encrypted file". The
// encrypted files stay.
void MainDialog::DecryptFolder() {
    if (folderBatch_.Running()) {
        return;
    }
    Ui::MainDialog& ui = *ui_;
    const auto folder = ChosenFolder(
        this, ui.encryptedFileEdit,
        QStringLiteral("Folder not selected.\r\nPlease select folder to decrypt in 'Encrypted "
                       "file' field.\r\nJust select a file from the folder."));
    if (!folder) {
        return;
    }
    WipedString password;
    // The password is read straight from the field, without the checks AcceptPassword makes for
    // encryption.
    ReadPassword(ui.passwordEdit, password);
    // No minimum here: files made with a shorter password must still open.
    if (password.get().empty()) {
        MessageBox::Warning(this, QStringLiteral("Password is required"),
                            QStringLiteral("Please enter the password to decrypt the folder "
                                           "files."));
        return;
    }
    // The algorithm and the Double size setting must be the ones used to encrypt, which is why any
    // failure below is reported as a wrong password or algorithm.
    const auto key = std::make_shared<const FileKey>(SelectedAlgorithm(), password.get(),
                                                     DoubleSize());
    RunFolderBatch(
        QStringLiteral("Decrypting file: %1 / %2"),
        [key, folder = *folder](const BatchProgress& progress) {
            return DecryptFolderFiles(folder, *key, progress);
        },
        [this, folder = *folder](const FolderBatchResult& result) {
            if (result.failed) {
                PrintLibraryError(result);
                MessageBox::Error(this, QStringLiteral("Error decrypting folder files"),
                                  QStringLiteral("Wrong password or wrong algorithm.\r\n\r\nPlease "
                                                 "select the algorithm used in the encryption "
                                                 "process and the 'Double size' option used."
                                                 "\r\nThe password may be wrong."));
                return;
            }
            ShowCrLf(ui_->outputEdit, DecryptFolderSummary(folder, result));
            SystemBeep(Beep::Information);
        });
}

// "Wipe folder contents": every file of the folder of "File to encrypt"; sub-folders stay.
void MainDialog::WipeFolder() {
    if (folderBatch_.Running()) {
        return;
    }
    const auto folder = ChosenFolder(
        this, ui_->fileToEncryptEdit,
        QStringLiteral("Folder not selected.\r\nPlease select folder to wipe in 'File to "
                       "encrypt' field.\r\nJust select a file from the folder."));
    if (!folder) {
        return;
    }
    // Wiping is always confirmed, because the files are destroyed and no encrypted copy is made.
    if (!MessageBox::Ask(this, QStringLiteral("Wipe folder"),
                         QStringLiteral("Are you sure you want to wipe folder '%1' ?")
                             .arg(TextFromPath(*folder)))) {
        return;
    }
    RunFolderBatch(
        QStringLiteral("Wiping file: %1 / %2"),
        [folder = *folder](const BatchProgress& progress) {
            return WipeFolderFiles(folder, progress);
        },
        [this, folder = *folder](const FolderBatchResult& result) {
            // A file that cannot be wiped is only left uncounted; anything thrown is a surprise
            // worth a line on the terminal, not a reason to hide what was wiped.
            if (result.failed) {
                PrintLibraryError(result);
            }
            ShowCrLf(ui_->outputEdit, WipeFolderSummary(folder, result));
            SystemBeep(Beep::Information);
        });
}

// The commands that would start a second batch, or a file job on files the batch is working
// on, stay disabled until it ends.
void MainDialog::RunFolderBatch(const QString& progressFormat, FolderBatchRunner::Batch batch,
                                std::function<void(const FolderBatchResult&)> finished) {
    // The three folder commands and the file-job button always change together, once here and once
    // when the batch ends.
    const auto enable = [this](bool enabled) {
        Ui::MainDialog& ui = *ui_;
        ui.actionEncryptFolder->setEnabled(enabled);
        ui.actionDecryptFolder->setEnabled(enabled);
        ui.actionWipeFolder->setEnabled(enabled);
        ui.fileJobButton->setEnabled(enabled);
    };
    enable(false);
    // The wait cursor is set here and restored once in the end handler, which runs both when the
    // batch finishes and when it is stopped.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    folderBatch_.Start(
        this, std::move(batch),
        [this, progressFormat](std::size_t index, std::size_t count) {
            // Fills the format's two places with the file's index and the file count, e.g.
            // "Encrypting file: 3 / 10".
            ShowCrLf(ui_->outputEdit, progressFormat.arg(index).arg(count));
        },
        [enable, finished = std::move(finished)](const FolderBatchResult& result, bool stopped) {
            QApplication::restoreOverrideCursor();
            enable(true);
            // A stopped batch still gets its cursor and controls back but shows no summary, error
            // or beep.
            if (!stopped) {
                finished(result);
            }
        });
}

}  // namespace lockwarden
