#include "app/controllers/FileopsController.h"

#include "app/MainDialog.h"
#include "cipher/CipherTexts.h"
#include "fileops/ui/WipeJob.h"
#include "jobs/FolderBatch.h"
#include "platform/Secret.h"
#include "platform/Settings.h"
#include "platform/ui/EditText.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/Sound.h"
#include "ui_MainDialog.h"

#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <system_error>

namespace lockwarden {
namespace {

namespace fs = std::filesystem;

// The folder of the file named in `field`, or nothing after telling the user why not. `verb`
// and `fieldName` complete the designed text: "... select folder to <verb> in '<field>' field".
std::optional<fs::path> ChosenFolder(QWidget* owner, const QLineEdit* field, const char* verb,
                                     const char* fieldName) {
    const QString text = field->text();
    if (text.isEmpty()) {
        MessageBox::Warning(owner, QStringLiteral("Folder not selected"),
                            QStringLiteral("Folder not selected.\r\nPlease select folder to %1 "
                                           "in '%2' field.\r\nJust select a file from the "
                                           "folder.")
                                .arg(QString::fromLatin1(verb), QString::fromLatin1(fieldName)));
        return std::nullopt;
    }
    const fs::path folder = FolderOfField(PathFromText(text).native());
    std::error_code error;
    if (!fs::is_directory(folder, error)) {
        MessageBox::Warning(owner, QStringLiteral("Folder not found"),
                            QStringLiteral("Folder not found.\r\nPlease select a valid folder."));
        return std::nullopt;
    }
    return folder;
}

// A file whose wipe failed keeps its plaintext: the summary names it, and a box makes sure the
// user does not take the batch for a clean one.
void WarnOfFailedWipes(QWidget* owner, const FolderBatchResult& result) {
    if (result.failedWipes.empty()) {
        return;
    }
    MessageBox::Warning(owner, QStringLiteral("Wipe failed"),
                        QStringLiteral("%1 file(s) could not be wiped and keep their plaintext."
                                       "\r\nThe 'Output' box names them and says why.")
                            .arg(result.failedWipes.size()));
}

// Asked once per batch, before it starts, when files it would write are already there: true
// to replace them, false to skip them (the summary names them), nothing to cancel the batch.
std::optional<bool> ReplaceExistingTargets(QWidget* owner, const std::vector<fs::path>& existing) {
    if (existing.empty()) {
        return true;
    }
    // Every file is named by its full path; a long list is cut so the box fits on the screen.
    constexpr std::size_t kNamed = 10;
    QString names;
    for (std::size_t i = 0; i < existing.size() && i < kNamed; ++i) {
        names += TextFromPath(existing[i]) + QStringLiteral("\r\n");
    }
    if (existing.size() > kNamed) {
        names += QStringLiteral("... and %1 more\r\n").arg(existing.size() - kNamed);
    }
    enum { kReplace, kSkip, kCancel };
    const int answer = MessageBox::Choose(
        owner, QStringLiteral("File overwrite"),
        QStringLiteral("%1 decrypted file(s) already exist:\r\n%2\r\nReplace them, skip them, "
                       "or cancel the decryption ?")
            .arg(existing.size())
            .arg(names),
        {QStringLiteral("Replace"), QStringLiteral("Skip existing"), QStringLiteral("Cancel")},
        kCancel);
    if (answer == kCancel) {
        return std::nullopt;
    }
    return answer == kReplace;
}

void PrintLibraryError(const FolderBatchResult& result) {
    std::cout << result.error << std::endl;
}

}  // namespace

FileopsController::FileopsController(MainDialog& main) : main_(main) {
    const Ui::MainDialog& ui = main.Controls();
    connect(ui.wipeButton, &QPushButton::clicked, this, &FileopsController::WipeFileToEncrypt);
    connect(ui.actionEncryptFolder, &QAction::triggered, this, &FileopsController::EncryptFolder);
    connect(ui.actionDecryptFolder, &QAction::triggered, this, &FileopsController::DecryptFolder);
    connect(ui.actionWipeFolder, &QAction::triggered, this, &FileopsController::WipeFolder);
    BusyState& busy = main.Busy();
    busy.AddFileCommand(ui.wipeButton);
    busy.AddFileCommand(ui.actionEncryptFolder);
    busy.AddFileCommand(ui.actionDecryptFolder);
    busy.AddFileCommand(ui.actionWipeFolder);
}

// The "Wipe" button: overwrites and deletes the file named in "File to encrypt".
void FileopsController::WipeFileToEncrypt() {
    const QString path = main_.Controls().fileToEncryptEdit->text();
    const fs::path file = PathFromText(path);
    std::error_code error;
    // Only a file: a folder named here would otherwise be removed when empty.
    if (path.isEmpty() || !fs::is_regular_file(file, error)) {
        MessageBox::Warning(&main_, QStringLiteral("File not found"),
                            QStringLiteral("File to wipe not found.\r\n\r\nPlease select file to "
                                           "wipe in 'File to encrypt' field."));
        return;
    }
    if (!MessageBox::Ask(&main_, QStringLiteral("File wipe"),
                         QStringLiteral("Are you sure you want to wipe %1 ?").arg(path))) {
        return;
    }
    WipeInBackground(runner_, main_.Busy(), file, [this, file](const WipeResult& wiped) {
        if (wiped) {
            MessageBox::Information(&main_, QStringLiteral("Wipe success"),
                                    QStringLiteral("File wiped successfully."));
        } else {
            MessageBox::Error(&main_, QStringLiteral("Wipe failed"),
                              QStringLiteral("File wipe failed.\r\n\r\n") +
                                  QString::fromStdString(wiped.Describe(file)));
        }
    });
}

// "Encrypt folder contents": every file of the folder of "File to encrypt" to <file>.lwd.
void FileopsController::EncryptFolder() {
    Ui::MainDialog& ui = main_.Controls();
    const auto folder = ChosenFolder(&main_, ui.fileToEncryptEdit, "encrypt", "File to encrypt");
    if (!folder) {
        return;
    }
    WipedString password;
    if (!main_.AcceptPassword(true, password)) {
        return;
    }
    const bool wipeAfter = ui.wipeAfterCheck->isChecked();
    if (wipeAfter &&
        !MessageBox::Ask(&main_, QStringLiteral("Wipe folder files"),
                         QStringLiteral("Are you sure you want to wipe files in folder '%1' after "
                                        "the encryption process ?")
                             .arg(TextFromPath(*folder)))) {
        return;
    }
    // Derived once for the whole batch: here for the block ciphers, on the worker for a sealed
    // batch, whose Argon2id takes about a second and would freeze the window.
    std::shared_ptr<const FileKey> key;
    auto secret = std::make_shared<WipedString>();
    std::optional<SealedParameters> sealing;
    if (main_.SealingApplies()) {
        secret->get() = password.get();
        sealing = SealedParametersFrom(Settings::Current());
    } else {
        key = std::make_shared<const FileKey>(main_.SelectedAlgorithm(), password.get(),
                                              main_.DoubleSize());
    }
    RunFolderBatch(
        QStringLiteral("Encrypting file: %1 / %2"),
        [key, secret, sealing, folder = *folder, wipeAfter](const BatchSteps& steps) {
            if (!sealing) return EncryptFolderFiles(folder, *key, wipeAfter, steps.progress);
            const FileKey sealed = FileKey::Sealed(secret->get(), *sealing, steps.checkpoint,
                                                   steps.keyDerivation);
            return EncryptFolderFiles(folder, sealed, wipeAfter, steps.progress);
        },
        [this, folder = *folder](const FolderBatchResult& result) {
            if (result.failed) {
                PrintLibraryError(result);
                MessageBox::Warning(&main_, QStringLiteral("Encryption error"),
                                    QStringLiteral("Error encrypting folder files."));
                return;
            }
            ShowCrLf(main_.Controls().outputEdit, EncryptFolderSummary(folder, result));
            SystemBeep(result.done > 0 ? Beep::Information : Beep::Exclamation);
            WarnOfFailedWipes(&main_, result);
        });
    // As after a file job: the wipe is armed for one batch, whose summary says what it wiped.
    if (wipeAfter) ui.wipeAfterCheck->setChecked(false);
}

// "Decrypt folder contents": every *.lwd file of the folder of "Encrypted file". The
// encrypted files stay.
void FileopsController::DecryptFolder() {
    Ui::MainDialog& ui = main_.Controls();
    const auto folder = ChosenFolder(&main_, ui.encryptedFileEdit, "decrypt", "Encrypted file");
    if (!folder) {
        return;
    }
    WipedString password;
    ReadPassword(ui.passwordEdit, password);
    // No minimum here: files made with a shorter password must still open.
    if (password.get().empty()) {
        MessageBox::Warning(&main_, QStringLiteral("Password is required"),
                            QStringLiteral("Please enter the password to decrypt the folder "
                                           "files."));
        return;
    }
    const auto replace = ReplaceExistingTargets(&main_, ExistingDecryptTargets(*folder));
    if (!replace) {
        return;
    }
    const auto key = std::make_shared<const FileKey>(main_.SelectedAlgorithm(), password.get(),
                                                     main_.DoubleSize());
    RunFolderBatch(
        QStringLiteral("Decrypting file: %1 / %2"),
        [key, folder = *folder, replace = *replace](const BatchSteps& steps) {
            FolderBatchOptions options;
            options.replaceExisting = replace;
            options.progress = steps.progress;
            // Sealed files among them are opened with the keys their headers call for.
            key->SealedReadKeys().NotifyDerivations(steps.keyDerivation);
            return DecryptFolderFiles(folder, *key, options);
        },
        [this, folder = *folder](const FolderBatchResult& result) {
            if (result.failed) {
                PrintLibraryError(result);
                // A sealed file knows whether the password was wrong or the file changed.
                const char* told = SealedRefusal(result);
                MessageBox::Error(&main_, QStringLiteral("Error decrypting folder files"),
                                  QString::fromLatin1(told != nullptr ? told
                                                                      : kWrongPasswordOrAlgorithm));
                return;
            }
            ShowCrLf(main_.Controls().outputEdit, DecryptFolderSummary(folder, result));
            SystemBeep(Beep::Information);
        });
}

// "Wipe folder contents": every file of the folder of "File to encrypt"; sub-folders stay.
void FileopsController::WipeFolder() {
    const auto folder =
        ChosenFolder(&main_, main_.Controls().fileToEncryptEdit, "wipe", "File to encrypt");
    if (!folder) {
        return;
    }
    if (!MessageBox::Ask(&main_, QStringLiteral("Wipe folder"),
                         QStringLiteral("Are you sure you want to wipe folder '%1' ?")
                             .arg(TextFromPath(*folder)))) {
        return;
    }
    RunFolderBatch(
        QStringLiteral("Wiping file: %1 / %2"),
        [folder = *folder](const BatchSteps& steps) {
            return WipeFolderFiles(folder, steps.progress);
        },
        [this, folder = *folder](const FolderBatchResult& result) {
            // A file that cannot be wiped is only left uncounted; anything thrown is a surprise
            // worth a line on the terminal, not a reason to hide what was wiped.
            if (result.failed) {
                PrintLibraryError(result);
            }
            ShowCrLf(main_.Controls().outputEdit, WipeFolderSummary(folder, result));
            SystemBeep(Beep::Information);
            WarnOfFailedWipes(&main_, result);
        });
}

// The window stays busy until the batch ends; a quit meanwhile stops it before its next file.
void FileopsController::RunFolderBatch(const QString& progressFormat, Batch batch,
                                       std::function<void(const FolderBatchResult&)> finished) {
    runner_.Run(
        [this, progressFormat, batch = std::move(batch)](const JobContext& job) {
            // The file the batch is on, shown again once a key derivation in between is done.
            // Only touched on the window's thread.
            auto fileShown = std::make_shared<QString>();
            BatchSteps steps;
            // Checked before the batch touches the next file, never inside one: a quit
            // finishes the file in hand whole and opens no other.
            steps.progress = [this, &job, progressFormat, fileShown](std::size_t index,
                                                                    std::size_t count) {
                job.ThrowIfStopped();
                job.Post([this, fileShown, text = progressFormat.arg(index).arg(count)] {
                    *fileShown = text;
                    ShowCrLf(main_.Controls().outputEdit, text);
                });
            };
            steps.checkpoint = [&job](std::uint64_t, std::uint64_t) { job.ThrowIfStopped(); };
            steps.keyDerivation = [this, &job, fileShown](bool deriving) {
                job.Post([this, fileShown, deriving] {
                    if (deriving) {
                        ShowCrLf(main_.Controls().outputEdit, QString::fromLatin1(kDerivingKey));
                    } else if (!fileShown->isEmpty()) {
                        ShowCrLf(main_.Controls().outputEdit, *fileShown);
                    }
                });
            };
            return batch(steps);
        },
        [finished = std::move(finished)](const JobEnd& end, const FolderBatchResult& result) {
            // A stop comes only from a quit, which wants no summary; anything the batch
            // threw is its own failure, reported by the batch itself.
            if (end.Succeeded() && !result.cancelled) finished(result);
        },
        {.waitCursor = true, .busy = &main_.Busy()});
}

}  // namespace lockwarden
