/*
 * Handles RSA key generation in four sizes, file signing and signature verification for the main
 * window. Each command checks its inputs on the window's thread, showing a box and returning at
 * the first problem. It then hands the slow work to runner_ behind a progress window, with the
 * busy state set. KeysGenerated, FileSigned and the verification lambda read the JobEnd back on
 * the window's thread, rethrow any stored error to choose a message by type, and report success in
 * "Output". Passwords reach the worker in shared WipedStrings, and a cancelled job reports
 * nothing.
 */
#include "app/controllers/PubkeyController.h"

#include "app/MainDialog.h"
#include "platform/AppFolder.h"
#include "platform/FileError.h"
#include "platform/Secret.h"
#include "platform/Utf8.h"
#include "platform/ui/EditText.h"
#include "platform/ui/FileChooser.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/PasswordFields.h"
#include "platform/ui/ProgressWindow.h"
#include "platform/ui/ResultWindow.h"
#include "platform/ui/Sound.h"
#include "pubkey/FileSignature.h"
#include "pubkey/RsaKeys.h"
#include "ui_MainDialog.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace lockwarden {
namespace {

namespace fs = std::filesystem;

// Nobody sees standard output in the windowed program, but a user who starts it from a
// terminal gets the library's own explanation.
void Report(const std::exception& e) {
    // Flushed at once so the line appears even when standard output is piped and buffered.
    std::printf("%s\n", e.what());
    std::fflush(stdout);
}

QString Utf8(const std::string& text) { return QString::fromStdString(text); }

// A file problem in plain words: what could not be done, the file and the system's reason.
QString FileProblem(const QString& what, const FileError& e) {
    // An empty reason leaves two lines: "The RSA keys could not be written." and the error's own
    // text, with no trailing blank line.
    const std::string reason = e.Reason();
    return what + QStringLiteral("\r\n") + Utf8(e.what()) +
           (reason.empty() ? QString() : QStringLiteral("\r\n") + Utf8(reason));
}

// Shown when "Message Input" is empty; the examples use underscores instead of spaces.
const char kOwnerRequired[] =
    "Please enter in 'Message Input' box the name of the owner of the keys.\r\n\r\n"
    "Example 1: John_Smith\r\nExample 2: Enterprise_Corp\r\nExample 3: Maria_Garcia\r\n"
    "Example 4: Research_Lab";

}  // namespace

PubkeyController::PubkeyController(MainDialog& main) : main_(main) {
    const Ui::MainDialog& ui = main.Controls();
    const std::pair<QAction*, unsigned int> sizes[] = {{ui.actionKeys1024, 1024},
                                                       {ui.actionKeys2048, 2048},
                                                       {ui.actionKeys4096, 4096},
                                                       {ui.actionKeys8192, 8192}};
    for (const auto& [action, bits] : sizes) {
        // The init-capture copies the size, because before C++20 a structured binding cannot be
        // captured by a lambda.
        connect(action, &QAction::triggered, this, [this, bits = bits] { GenerateRsaKeys(bits); });
        // Every size item is a file command, so the busy state can turn all four off while another
        // file job runs.
        main.Busy().AddFileCommand(action);
    }
    connect(ui.signButton, &QPushButton::clicked, this, &PubkeyController::SignFile);
    connect(ui.verifySignatureButton, &QPushButton::clicked, this,
            &PubkeyController::VerifyFileSignature);
    main.Busy().AddFileCommand(ui.signButton);
    main.Busy().AddFileCommand(ui.verifySignatureButton);
}

void PubkeyController::GenerateRsaKeys(unsigned int bits) {
    Ui::MainDialog& ui = main_.Controls();
    // Shared with the worker, and wiped when the last of the two lets go.
    const auto password = std::make_shared<WipedString>();
    // "Verify" is compared only when encrypting; this design ends its text with a full stop.
    if (!AcceptPassword(&main_, ui.passwordEdit,
                        ui.encryptRadio->isChecked() ? ui.verifyEdit : nullptr,
                        {.wording = VerifyWording::FieldsWithStop}, *password)) {
        return;
    }
    const std::string owner = ReadCrLf(ui.inputEdit);
    if (owner.empty()) {
        MessageBox::Warning(&main_, QStringLiteral("Owner name required"),
                            QString::fromLatin1(kOwnerRequired));
        return;
    }
    // The length is checked before OwnerNameProblem, so an overlong name gets the length message
    // first.
    if (CountCharacters(owner) > kOwnerNameMaxCharacters) {
        MessageBox::Warning(&main_, QStringLiteral("Owner name length"),
                            QStringLiteral("Owner name length in 'Message Input' box should be "
                                           "maximum 32 characters."));
        return;
    }
    // The name becomes the key files' name: it must stay a plain name inside RSA_keys.
    if (const auto problem = OwnerNameProblem(owner)) {
        MessageBox::Warning(&main_, QStringLiteral("Owner name"),
                            QStringLiteral("The owner name in 'Message Input' box names the key "
                                           "files in 'RSA_keys' folder:\r\n") +
                                Utf8(*problem) + QStringLiteral("."));
        return;
    }
    // Computed here once, so the overwrite question and the worker's write use the same two paths.
    const KeyPairPaths paths = KeyPairPathsFor(AppFolder() / "RSA_keys", owner, bits);
    std::error_code error;
    // Either existing file is enough to ask. The non-throwing overload treats a path that cannot
    // be examined as absent, so no question is asked for it.
    if (fs::exists(paths.privateKey, error) || fs::exists(paths.publicKey, error)) {
        // The old private key may be the only way to open files encrypted to it.
        const QString question =
            QStringLiteral("RSA keys of '%1' with %2 bits already exist in 'RSA_keys' folder.\r\n"
                           "%3\r\n%4\r\n"
                           "Files encrypted with the old Public key can only be decrypted with "
                           "the old Private key.\r\n\r\nReplace the keys?")
                .arg(Utf8(owner))
                .arg(bits)
                .arg(TextFromPath(paths.privateKey), TextFromPath(paths.publicKey));
        if (!MessageBox::Ask(&main_, QStringLiteral("Keys overwrite"), question, false)) {
            return;
        }
    }

    RunBehindProgressWindow(
        runner_, &main_, QStringLiteral("Generate RSA keys"),
        QStringLiteral("Generating RSA keys (%1 bits), please wait ...").arg(bits),
        [bits, password, paths](const JobContext& job) {
            RsaKeyPairText keys;
            // The stop check is passed only to generation, so a stop lands before WriteKeyPair
            // writes anything.
            GenerateRsaKeyPair(bits, password->get(), keys, [&job] { job.ThrowIfStopped(); });
            std::error_code ignored;
            // RSA_keys may not exist yet. A failure to create it is not reported here; it shows up
            // when WriteKeyPair tries to write into the folder.
            fs::create_directories(paths.publicKey.parent_path(), ignored);
            WriteKeyPair(paths, keys, password->get());
        },
        [this, bits](const JobEnd& end) { KeysGenerated(end, bits); }, {.busy = &main_.Busy()});
}

void PubkeyController::KeysGenerated(const JobEnd& end, unsigned int bits) {
    if (end.cancelled) return;  // nothing was written
    try {
        // With no stored error the try body does nothing and control falls through to the success
        // report.
        if (end.error) std::rethrow_exception(end.error);
    } catch (const FileError& e) {
        Report(e);
        MessageBox::Error(&main_, QStringLiteral("Keys not written"),
                          FileProblem(QStringLiteral("The RSA keys could not be written."), e));
        return;
    } catch (const std::exception& e) {
        Report(e);
        MessageBox::Error(&main_, QStringLiteral("Keys not generated"),
                          QStringLiteral("The RSA keys could not be generated.\r\n") +
                              Utf8(e.what()));
        return;
    }
    // The same folder text appears in "Output" and in the offer to open it.
    const QString folder = TextFromPath(AppFolder() / "RSA_keys");
    ShowCrLf(main_.Controls().outputEdit,
             QStringLiteral("RSA keys (Private and Public %1 bits) generated successfully in "
                            "'RSA_keys' folder.\r\n%2")
                 .arg(bits)
                 .arg(folder));
    SystemBeep(Beep::Information);
    OfferToOpenFolder(&main_, QStringLiteral("RSA keys"), folder);
}

void PubkeyController::SignFile() {
    Ui::MainDialog& ui = main_.Controls();
    const QString file = ui.signFileEdit->text();
    const QString key = ui.privateKeyEdit->text();
    // The file is checked before the key, so a missing file is reported first.
    if (!PathExists(file)) {
        MessageBox::Warning(&main_, QStringLiteral("File to sign not found"),
                            QStringLiteral("File to sign not found.\r\nPlease select file to sign "
                                           "in 'File sign' field."));
        return;
    }
    if (!PathExists(key)) {
        MessageBox::Warning(
            &main_, QStringLiteral("Private key file not found"),
            QStringLiteral("RSA Private key file not found.\r\nPlease use 'Private key' field to "
                           "select (in 'RSA_keys' folder) a valid RSA Private key to sign "
                           "selected file."));
        return;
    }
    const auto password = std::make_shared<WipedString>();
    // No verify field is passed: signing only needs the password the private key already has.
    if (!AcceptPassword(&main_, ui.passwordEdit, nullptr,
                        {.lengthPreface = "Please enter the password of the selected Private key."},
                        *password)) {
        return;
    }
    const fs::path filePath = PathFromText(file);
    // The signature's path depends only on the signed file; FileSigned derives it again the same
    // way to name it in "Output".
    const fs::path signature = SignaturePathFor(AppFolder() / "RSA_signatures", filePath);
    // The program's own folder, made again if it was removed since start-up.
    std::error_code folderError;
    // Any failure is left to the signing step, which writes into this folder and reports a
    // FileError.
    fs::create_directories(signature.parent_path(), folderError);

    RunBehindProgressWindow(
        runner_, &main_, QStringLiteral("Sign file"), QStringLiteral("Signing file, please wait ..."),
        [key = PathFromText(key), password, filePath, signature](const JobContext& job) {
            // Progress and a stop from the window reach the signing through job.Progress().
            SignWithKeyFile(key, password->get(), filePath, signature, job.Progress());
        },
        [this, filePath](const JobEnd& end) { FileSigned(end, filePath); },
        {.busy = &main_.Busy()});
}

void PubkeyController::FileSigned(const JobEnd& end, const fs::path& filePath) {
    if (end.cancelled) return;
    if (end.error) {
        // WrongKeyPasswordError is caught first, then FileError. Any other exception is shown as
        // an invalid private key, whatever its real cause.
        try {
            std::rethrow_exception(end.error);
        } catch (const WrongKeyPasswordError& e) {
            Report(e);
            MessageBox::Error(&main_, QStringLiteral("Wrong password"),
                              QStringLiteral("Wrong password for this Private key"));
        } catch (const FileError& e) {
            Report(e);
            MessageBox::Error(&main_, QStringLiteral("File not signed"),
                              FileProblem(QStringLiteral("The file could not be signed."), e));
        } catch (const std::exception& e) {
            Report(e);
            MessageBox::Error(&main_, QStringLiteral("Invalid Private Key"),
                              QStringLiteral("Invalid Private Key."));
        }
        return;
    }
    // Two lines: the done text for the file and the full path of its signature.
    ShowCrLf(main_.Controls().outputEdit, Utf8(SignatureDoneText(filePath)) + QStringLiteral("\r\n") +
                                              TextFromPath(SignaturePathFor(AppFolder() / "RSA_signatures", filePath)));
    SystemBeep(Beep::Information);
}

// Verification needs no password, only the two paths.
void PubkeyController::VerifyFileSignature() {
    Ui::MainDialog& ui = main_.Controls();
    const QString file = ui.signFileEdit->text();
    const QString signature = ui.signatureEdit->text();
    if (!PathExists(file)) {
        MessageBox::Warning(&main_, QStringLiteral("File to verify not found"),
                            QStringLiteral("File to verify signature not found.\r\nPlease select "
                                           "file to verify in 'File verify' field."));
        return;
    }
    if (!PathExists(signature)) {
        MessageBox::Warning(&main_, QStringLiteral("Signature file not found"),
                            QStringLiteral("Signature file not found.\r\nPlease select signature "
                                           "file in 'Signature file' field."));
        return;
    }

    RunBehindProgressWindow(
        runner_, &main_, QStringLiteral("Verify file signature"),
        QStringLiteral("Verifying signature, please wait ..."),
        [keys = AppFolder() / "RSA_keys", file = PathFromText(file),
         signature = PathFromText(signature)](const JobContext& job) {
            // FindSigner is given the whole RSA_keys folder rather than one chosen public key.
            return FindSigner(keys, file, signature, job.Progress());
        },
        [this](const JobEnd& end, const SignerSearch& found) {
            if (end.cancelled) return;
            if (end.error) {
                // A file or signature that cannot be read verifies with no key.
                try {
                    std::rethrow_exception(end.error);
                } catch (const std::exception& e) {
                    Report(e);
                }
            }
            // The beep, the "Output" text and the window's tone all follow found.verified, so a
            // failed read ends as an unverified result.
            SystemBeep(found.verified ? Beep::Information : Beep::Exclamation);
            const std::string result = VerificationText(found);
            ShowCrLf(main_.Controls().outputEdit, result);
            ResultWindow::Show(&main_, QStringLiteral("Verify file signature"),
                               QString::fromStdString(result),
                               found.verified ? ResultTone::Success : ResultTone::Failure);
        },
        {.busy = &main_.Busy()});
}

}  // namespace lockwarden
