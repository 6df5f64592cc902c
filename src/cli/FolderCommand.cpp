// folder encrypt|decrypt|wipe: the main window's three folder commands for scripts. Every file
// directly inside DIR is processed; the summaries are the window's on standard output, the
// progress ("Encrypting file: 3 / 40") one line on a terminal's standard error.

#include "cipher/CipherTexts.h"
#include "cli/CliCommands.h"
#include "cli/CliSupport.h"
#include "cli/ProgressLine.h"
#include "jobs/FolderBatch.h"

#include <cryptopp/cryptlib.h>

#include <filesystem>
#include <memory>
#include <string>

namespace lockwarden {
namespace {

namespace fs = std::filesystem;

enum class FolderAction { Encrypt, Decrypt, Wipe };

struct FolderOptions {
    fs::path folder;
    CipherOptions cipher;
    bool wipeAfter = false;
    bool yes = false;
    bool force = false;
    SealedOptions sealed;  // encrypt only
    bool quiet = false;
};

// The window's summary for the terminal: its CR LF line breaks as LF, and every file name in
// it escaped on its own first, so that a name holding a line break cannot add a line.
template <typename Summary>
std::string ForTerminal(Summary summary, const fs::path& folder, FolderBatchResult result) {
    for (auto* notes : {&result.failedWipes, &result.skipped}) {
        for (auto& note : *notes) note.reason = EscapeForTerminal(note.reason);
    }
    return EscapeForTerminal(summary(fs::path(EscapeForTerminal(folder.string())), result),
                             LineBreaks::Keep) +
           "\n";
}

// Names the files whose plaintext stayed on standard error when the summary, which lists them,
// is not printed: a batch that failed or was interrupted still says what it left behind.
class NotWipedReport {
public:
    NotWipedReport(const FolderBatchResult& result, const char* heading)
        : result_(result), heading_(heading) {}
    ~NotWipedReport() {
        if (printed_) return;
        for (const auto& note : result_.failedWipes) PrintError(heading_ + note.reason);
    }
    NotWipedReport(const NotWipedReport&) = delete;
    NotWipedReport& operator=(const NotWipedReport&) = delete;

    void Printed() { printed_ = true; }

private:
    const FolderBatchResult& result_;
    std::string heading_;
    bool printed_ = false;
};

BatchProgress FileCounter(ProgressLine& line, const char* verb) {
    return [&line, verb](std::size_t i, std::size_t n) {
        ThrowIfInterrupted();
        if (line.Shown()) {
            line.Show(std::string(verb) + " file: " + std::to_string(i) + " / " + std::to_string(n),
                      i == n);
        }
    };
}

// A refused decryption in the words the file gave: a sealed file knows whether the password was
// wrong or the file changed; the other formats cannot tell the causes apart.
std::string RejectionText(const FolderBatchResult& result) {
    if (const char* told = SealedRefusal(result)) return told;
    return "wrong password, wrong algorithm or damaged file";
}

void RunFolder(const FolderOptions& options, FolderAction action, const CLI::App& command) {
    RequireFolder(options.folder, "folder");
    const std::string folderText = options.folder.string();
    const bool wipes = action == FolderAction::Wipe ||
                       (action == FolderAction::Encrypt && options.wipeAfter);
    if (wipes && !options.yes) {
        ConfirmationTerminal terminal("use --yes to wipe without asking");
        const std::string question =
            action == FolderAction::Wipe
                ? "Are you sure you want to wipe folder '" + folderText + "' ? [y/N] "
                : "Are you sure you want to wipe files in folder '" + folderText +
                      "' after the encryption process ? [y/N] ";
        if (!terminal.Confirm(question)) return;
    }

    InterruptGuard interruptible;
    ProgressLine line(options.quiet);
    FolderBatchResult result;
    NotWipedReport notWiped(result, action == FolderAction::Wipe
                                        ? "not wiped: "
                                        : "not wiped, the plaintext remains: ");
    std::string summary;
    if (action == FolderAction::Wipe) {
        result = WipeFolderFiles(options.folder, FileCounter(line, "Wiping"));
        summary = ForTerminal(WipeFolderSummary, options.folder, result);
    } else {
        WipedString password;
        ReadPassword(options.cipher.password,
                     action == FolderAction::Encrypt ? PasswordPrompt::WithVerify
                                                     : PasswordPrompt::Once,
                     password);
        if (action == FolderAction::Encrypt) WarnIfWeakPassword(password.get(), {options.folder});
        // Derived once: every file of the batch shares the key (a sealed batch one salt).
        const bool sealed = action == FolderAction::Encrypt && options.sealed.sealed;
        if (sealed) NoteCipherOptionsUnused(command);
        const FileKey key = sealed ? FileKey::Sealed(password.get(),
                                                     ChosenSealedParameters(options.sealed),
                                                     InterruptCheck())
                                   : FileKey(ChosenAlgorithm(options.cipher), password.get(),
                                             options.cipher.doubleSize);
        FolderBatchOptions batch;
        batch.wipeAfter = options.wipeAfter;
        batch.replaceExisting = options.force;
        batch.chunkProgress = InterruptCheck();
        if (action == FolderAction::Encrypt) {
            batch.progress = FileCounter(line, "Encrypting");
            result = EncryptFolderFiles(options.folder, key, batch);
            summary = ForTerminal(EncryptFolderSummary, options.folder, result);
        } else {
            batch.progress = FileCounter(line, "Decrypting");
            result = DecryptFolderFiles(options.folder, key, batch);
            summary = ForTerminal(DecryptFolderSummary, options.folder, result);
            if (key.SealedReadKeys().Used()) NoteCipherOptionsUnused(command);
        }
    }
    line.Clear();
    // A batch that went to its end is done, whatever signal came after its last look.
    if (!result.cancelled && !result.failed) interruptible.Finished();
    ThrowIfInterrupted();
    if (result.failed && result.failedFile == options.folder) {
        throw CliError(kExitFileError, result.errorForPeople);
    }
    if (result.failed) {
        // The files done before the failing one stay done; the summary would overstate them.
        // Only a file that could not be read or written is an I/O failure; anything else the
        // decryption rejected points at the password or the algorithm.
        const bool decryptionRejected = action == FolderAction::Decrypt && !result.fileProblem;
        throw CliError(decryptionRejected ? kExitFailed : kExitFileError,
                       "stopped at " + result.failedFile.string() + ": " +
                           (decryptionRejected ? RejectionText(result) : result.errorForPeople) +
                           " (" + std::to_string(result.done) + " of " +
                           std::to_string(result.filesInFolder) + " files done)");
    }
    WriteStandardOutput(summary);
    notWiped.Printed();
    if (!result.failedWipes.empty()) {
        throw CliError(kExitFileError, action == FolderAction::Wipe
                                           ? "some files could not be wiped"
                                           : "some files were encrypted but could not be wiped: "
                                             "their plaintext remains");
    }
    if (!result.skipped.empty()) {
        throw CliError(kExitUsage, "some files were skipped, as the summary says");
    }
}

void AddFolderCommand(CLI::App& folder, const std::string& name, const std::string& description,
                      FolderAction action) {
    auto options = std::make_shared<FolderOptions>();
    CLI::App* command = folder.add_subcommand(name, description);
    command->add_option("DIR", options->folder, "The folder")->required();
    if (action != FolderAction::Wipe) AddCipherOptions(*command, options->cipher);
    if (action == FolderAction::Encrypt) {
        command->add_flag("--wipe-after", options->wipeAfter,
                          "Wipe each file once it is encrypted");
        AddSealedOptions(*command, options->sealed);
    }
    if (action != FolderAction::Wipe) {
        command->add_flag("--force", options->force, "Replace files that already exist");
    }
    if (action != FolderAction::Decrypt) {
        command->add_flag("-y,--yes", options->yes, "Wipe without asking");
    }
    AddQuietOption(*command, options->quiet);
    command->callback([options, action, command] { RunFolder(*options, action, *command); });
}

}  // namespace

void RegisterFolderCommands(CLI::App& app, CliContext&) {
    CLI::App* folder = app.add_subcommand(
        "folder", "Encrypt, decrypt or wipe every file directly inside a folder");
    folder->require_subcommand(1);
    AddFolderCommand(*folder, "encrypt",
                     "Encrypt each file of DIR to FILE.lwd (files with .lwd in their path are "
                     "skipped)",
                     FolderAction::Encrypt);
    AddFolderCommand(*folder, "decrypt",
                     "Decrypt each *.lwd file of DIR to its name without .lwd (sealed ones "
                     "recognised by themselves)",
                     FolderAction::Decrypt);
    AddFolderCommand(*folder, "wipe", "Wipe every file of DIR (sub-folders stay)",
                     FolderAction::Wipe);
}

}  // namespace lockwarden
