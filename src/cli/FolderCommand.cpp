// folder encrypt|decrypt|wipe: the main window's three folder commands for scripts. Every file
// directly inside DIR is processed; the summaries are the window's on standard output, the
// progress ("Encrypting file: 3 / 40") one line on a terminal's standard error.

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
    bool quiet = false;
};

// The window's texts break lines with CR LF; a terminal wants LF, and no other control
// character a file name may hold.
std::string ForTerminal(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text.compare(i, 2, "\r\n") == 0) continue;
        out += text[i];
    }
    return EscapeControls(out, true) + "\n";
}

BatchProgress FileCounter(ProgressLine& line, const char* verb) {
    return [&line, verb](std::size_t i, std::size_t n) {
        ThrowIfInterrupted();
        if (line.Shown()) {
            line.Show(std::string(verb) + " file: " + std::to_string(i) + " / " + std::to_string(n),
                      i == n);
        }
    };
}

void RunFolder(const FolderOptions& options, FolderAction action) {
    std::error_code ec;
    const fs::file_status status = fs::status(options.folder, ec);
    if (!fs::exists(status)) {
        throw CliError(kExitFileError, "folder not found: " + options.folder.string());
    }
    if (!fs::is_directory(status)) {
        throw CliError(kExitUsage, options.folder.string() + " is not a folder");
    }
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
    std::string summary;
    if (action == FolderAction::Wipe) {
        result = WipeFolderFiles(options.folder, FileCounter(line, "Wiping"));
        summary = WipeFolderSummary(options.folder, result);
    } else {
        WipedString password;
        ReadPassword(options.cipher.password,
                     action == FolderAction::Encrypt ? PasswordPrompt::WithVerify
                                                     : PasswordPrompt::Once,
                     password);
        // Derived once: every file of the batch shares the key.
        const FileKey key(ChosenAlgorithm(options.cipher), password.get(),
                          options.cipher.doubleSize);
        FolderBatchOptions batch;
        batch.wipeAfter = options.wipeAfter;
        batch.replaceExisting = options.force;
        batch.chunkProgress = InterruptCheck();
        if (action == FolderAction::Encrypt) {
            batch.progress = FileCounter(line, "Encrypting");
            result = EncryptFolderFiles(options.folder, key, batch);
            summary = EncryptFolderSummary(options.folder, result);
        } else {
            batch.progress = FileCounter(line, "Decrypting");
            result = DecryptFolderFiles(options.folder, key, batch);
            summary = DecryptFolderSummary(options.folder, result);
        }
    }
    line.Clear();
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
                           (decryptionRejected ? "wrong password, wrong algorithm or damaged file"
                                               : result.errorForPeople) +
                           " (" + std::to_string(result.done) + " of " +
                           std::to_string(result.filesInFolder) + " files done)");
    }
    WriteStandardOutput(ForTerminal(summary));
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
    }
    if (action != FolderAction::Wipe) {
        command->add_flag("--force", options->force, "Replace files that already exist");
    }
    if (action != FolderAction::Decrypt) {
        command->add_flag("-y,--yes", options->yes, "Wipe without asking");
    }
    AddQuietOption(*command, options->quiet);
    command->callback([options, action] { RunFolder(*options, action); });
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
    AddFolderCommand(*folder, "decrypt", "Decrypt each *.lwd file of DIR to its name without .lwd",
                     FolderAction::Decrypt);
    AddFolderCommand(*folder, "wipe", "Wipe every file of DIR (sub-folders stay)",
                     FolderAction::Wipe);
}

}  // namespace lockwarden
