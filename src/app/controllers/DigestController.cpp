#include "app/controllers/DigestController.h"

#include "app/MainDialog.h"
#include "digest/Brainwallet.h"
#include "digest/DigestReport.h"
#include "digest/RandomNumbers.h"
#include "platform/FileError.h"
#include "platform/Secret.h"
#include "platform/ui/EditText.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/PostToWindow.h"
#include "ui_MainDialog.h"

#include <QFileInfo>
#include <QProgressDialog>

#include <cryptopp/cryptlib.h>

#include <filesystem>
#include <iostream>
#include <memory>

namespace lockwarden {

DigestController::DigestController(MainDialog& dialog) : dialog_(dialog) {
    Ui::MainDialog& ui = dialog.Controls();
    connect(ui.textHashButton, &QPushButton::clicked, this, &DigestController::HashMessage);
    connect(ui.fileHashButton, &QPushButton::clicked, this, &DigestController::HashFileToEncrypt);
    connect(ui.rngButton, &QPushButton::clicked, this, &DigestController::GenerateRandomNumbers);
    connect(ui.brainwalletButton, &QPushButton::clicked, this,
            &DigestController::GenerateBrainwallet);
    dialog.Busy().AddFileCommand(ui.fileHashButton);
}

DigestController::~DigestController() {
    // The window is going: stop reading at the next chunk and wait for the worker, whose
    // last posts then go with this object.
    cancel_ = true;
    worker_.reset();
}

void DigestController::HashMessage() {
    Ui::MainDialog& ui = dialog_.Controls();
    const std::string text = ReadCrLf(ui.inputEdit);
    if (text.empty()) {
        MessageBox::Warning(&dialog_, QStringLiteral("Text to hash"),
                            QStringLiteral("Please enter text to hash in 'Message Input' box"));
        return;
    }
    ShowCrLf(ui.outputEdit, HashMessageText(text));
}

void DigestController::HashFileToEncrypt() {
    // One file at a time; the progress window shows the one running.
    if (worker_ || dialog_.IsBusy()) return;
    Ui::MainDialog& ui = dialog_.Controls();
    const QString typed = ui.fileToEncryptEdit->text();
    const std::filesystem::path file = PathFromText(typed);
    std::error_code error;
    if (typed.isEmpty() || !std::filesystem::exists(file, error) ||
        std::filesystem::is_directory(file, error)) {
        MessageBox::Warning(&dialog_, QStringLiteral("File not found"),
                            QStringLiteral("File to hash not found.\r\n\r\nPlease select file to "
                                           "hash in 'File to encrypt' field."));
        return;
    }

    progress_ = new QProgressDialog(QStringLiteral("Hashing %1 ...").arg(QFileInfo(typed).fileName()),
                                    QStringLiteral("Cancel"), 0, 1000, &dialog_);
    progress_->setWindowTitle(QStringLiteral("Hash"));
    progress_->setWindowModality(Qt::WindowModal);
    progress_->setAutoClose(false);
    progress_->setAutoReset(false);
    // A small file is done before the window would show; a large one shows it soon.
    progress_->setMinimumDuration(400);
    connect(progress_, &QProgressDialog::canceled, this, [this] { cancel_ = true; });
    shownPermille_ = -1;
    cancel_ = false;

    const std::string shown = typed.toStdString();
    hashBusy_.emplace(dialog_.Busy().Begin([this] { cancel_ = true; }));
    worker_ = std::make_unique<GenLib::Thread>();
    worker_->Start([this, file, shown] {
        bool ok = false;
        std::string text;
        int lastPermille = -1;
        try {
            text = HashFile(file, shown, [this, &lastPermille](std::uint64_t done,
                                                               std::uint64_t total) {
                const int permille = total ? static_cast<int>(done * 1000 / total) : 1000;
                if (permille != lastPermille) {
                    lastPermille = permille;
                    PostToWindow(this, [this, done, total] { ShowProgress(done, total); });
                }
                return !cancel_;
            });
            ok = true;
        } catch (const HashCancelled&) {
            text.clear();
        } catch (const FileError& e) {
            std::cout << e.what() << std::endl;
            text = HashFailureReason(e.SystemError());
        } catch (const CryptoPP::Exception& e) {
            std::cout << e.what() << std::endl;
            text = e.what();
        }
        PostToWindow(this, [this, ok, text] { FinishFileHash(ok, text); });
    });
}

void DigestController::ShowProgress(std::uint64_t done, std::uint64_t total) {
    if (!progress_) return;
    const int permille = total ? static_cast<int>(done * 1000 / total) : 1000;
    if (permille != shownPermille_) {
        shownPermille_ = permille;
        progress_->setValue(permille);
    }
}

void DigestController::FinishFileHash(bool ok, const std::string& text) {
    worker_.reset();  // it posted this as its last act: the join is immediate
    if (progress_) progress_->deleteLater();
    progress_ = nullptr;
    Ui::MainDialog& ui = dialog_.Controls();
    const bool cancelled = cancel_.exchange(false);
    if (ok) {
        ShowCrLf(ui.outputEdit, text);
    } else if (!cancelled) {
        MessageBox::Error(&dialog_, QStringLiteral("File not readable"),
                          QStringLiteral("File to hash could not be read: %1.")
                              .arg(QString::fromStdString(text)));
    }
    emit FileHashEnded();
    hashBusy_.reset();  // last: ending the busy state may run a quit that was waiting
}

void DigestController::GenerateRandomNumbers() {
    Ui::MainDialog& ui = dialog_.Controls();
    const std::string input = ReadCrLf(ui.inputEdit);
    ui.outputEdit->clear();
    const auto numbers = lockwarden::GenerateRandomNumbers(input);
    if (!numbers) {
        MessageBox::Information(&dialog_, QString::fromLatin1(kRngCaption),
                                QString::fromLatin1(kRngHelp));
        return;
    }
    ShowCrLf(ui.outputEdit, *numbers);
}

void DigestController::GenerateBrainwallet() {
    Ui::MainDialog& ui = dialog_.Controls();
    const WipedString phrase(ReadCrLf(ui.inputEdit));
    try {
        ShowCrLf(ui.outputEdit, lockwarden::GenerateBrainwallet(
                                    phrase.get(), ui.lockwardenBrainwalletCheck->isChecked()));
    } catch (const InvalidBitcoinKey& e) {
        MessageBox::Warning(&dialog_, QStringLiteral("BTC Brainwallet"),
                            QString::fromLatin1(e.what()));
    }
}

}  // namespace lockwarden
