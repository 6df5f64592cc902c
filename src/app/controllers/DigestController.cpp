/*
 * Connects the main window's two hash buttons, "RNG" and "BTC Brainwallet" to handlers that read
 * "Message Input" or "File to encrypt" and write to "Output". Text hashing, number generation and
 * brainwallet derivation run at once on the window's thread. A file hash goes to runner_ behind a
 * progress window. FinishFileHash then takes the report or the error back on the window's thread
 * and emits FileHashEnded after every end it is handed.
 */
#include "app/controllers/DigestController.h"

#include "app/MainDialog.h"
#include "digest/Brainwallet.h"
#include "digest/DigestReport.h"
#include "digest/RandomNumbers.h"
#include "platform/FileError.h"
#include "platform/Secret.h"
#include "platform/ui/EditText.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/ProgressWindow.h"
#include "platform/ui/ResultWindow.h"
#include "ui_MainDialog.h"

#include <QFileInfo>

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
    // Only the file hash button is registered with the busy state; the text commands never touch a
    // file and stay usable while a job runs.
    dialog.Busy().AddFileCommand(ui.fileHashButton);
}

void DigestController::HashMessage() {
    Ui::MainDialog& ui = dialog_.Controls();
    const std::string text = ReadCrLf(ui.inputEdit);
    // Empty input is refused with a warning instead of producing digests of nothing.
    if (text.empty()) {
        MessageBox::Warning(&dialog_, QStringLiteral("Text to hash"),
                            QStringLiteral("Please enter text to hash in 'Message Input' box"));
        return;
    }
    const std::string report = HashMessageText(text);
    ShowCrLf(ui.outputEdit, report);
    // Seven digests do not fit "Output" without scrolling; the whole report opens beside it.
    ResultWindow::Show(&dialog_, QStringLiteral("Hash"), QString::fromStdString(report),
                       ResultTone::Success);
}

void DigestController::HashFileToEncrypt() {
    Ui::MainDialog& ui = dialog_.Controls();
    const QString typed = ui.fileToEncryptEdit->text();
    // Converted once so the checks below and the worker use the same path.
    const std::filesystem::path file = PathFromText(typed);
    std::error_code error;
    // The error_code overloads do not throw: a path that cannot be examined counts as not found. A
    // folder is refused too, since only a file can be hashed.
    if (typed.isEmpty() || !std::filesystem::exists(file, error) ||
        std::filesystem::is_directory(file, error)) {
        MessageBox::Warning(&dialog_, QStringLiteral("File not found"),
                            QStringLiteral("File to hash not found.\r\n\r\nPlease select file to "
                                           "hash in 'File to encrypt' field."));
        return;
    }

    RunBehindProgressWindow(
        runner_, &dialog_, QStringLiteral("Hash"),
        QStringLiteral("Hashing %1 ...").arg(QFileInfo(typed).fileName()),
        [file, shown = typed.toStdString()](const JobContext& job) {
            return HashFile(file, shown, job.Progress());
        },
        [this](const JobEnd& end, const std::string& report) { FinishFileHash(end, report); },
        // A file being hashed must not be wiped or replaced under the reader: the window's
        // file commands wait, and a quit cancels the hash.
        {.busy = &dialog_.Busy()});
}

void DigestController::FinishFileHash(const JobEnd& end, const std::string& report) {
    Ui::MainDialog& ui = dialog_.Controls();
    // A cancelled hash ends with neither success nor an error, so it shows nothing here but still
    // reaches the signal below.
    if (end.Succeeded()) {
        ShowCrLf(ui.outputEdit, report);
        ResultWindow::Show(&dialog_, QStringLiteral("Hash"), QString::fromStdString(report),
                           ResultTone::Success);
    } else if (end.error) {
        std::string reason;
        try {
            // Rethrowing lets the catch clauses sort the stored error by type; a FileError's
            // system error becomes a readable reason, and any other exception supplies its own
            // message.
            std::rethrow_exception(end.error);
        } catch (const FileError& e) {
            std::cout << e.what() << std::endl;
            reason = HashFailureReason(e.SystemError());
        } catch (const std::exception& e) {
            std::cout << e.what() << std::endl;
            reason = e.what();
        }
        MessageBox::Error(&dialog_, QStringLiteral("File not readable"),
                          QStringLiteral("File to hash could not be read: %1.")
                              .arg(QString::fromStdString(reason)));
    }
    // Emitted on success, failure and a silent end alike, so listeners always learn that the hash
    // is over.
    emit FileHashEnded();
}

void DigestController::GenerateRandomNumbers() {
    Ui::MainDialog& ui = dialog_.Controls();
    const std::string input = ReadCrLf(ui.inputEdit);
    // Cleared first, so a refused input leaves "Output" empty rather than showing stale numbers.
    ui.outputEdit->clear();
    const auto numbers = lockwarden::GenerateRandomNumbers(input);
    // An empty result means the input could not be used; the help text explains what is expected.
    if (!numbers) {
        MessageBox::Information(&dialog_, QString::fromLatin1(kRngCaption),
                                QString::fromLatin1(kRngHelp));
        return;
    }
    ShowCrLf(ui.outputEdit, *numbers);
}

void DigestController::GenerateBrainwallet() {
    Ui::MainDialog& ui = dialog_.Controls();
    // The phrase lives only for this call and goes straight to the derivation.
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
