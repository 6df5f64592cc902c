// folder encrypt|decrypt|wipe: the main window's three folder commands for scripts. Every file
// directly inside DIR is processed; the summaries are the window's, progress goes to standard
// error so that standard output carries only the summary.

#include "cli/CliCommands.h"
#include "cli/CliSupport.h"
#include "jobs/FolderBatch.h"

#include <cryptopp/cryptlib.h>

#include <filesystem>
#include <iostream>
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
};

// The window's texts break lines with CR LF; a terminal wants LF.
std::string ForTerminal(std::string text) {
    std::string out;
    for (char c : text) {
        if (c != '\r') out += c;
    }
    return out + "\n";
}

BatchProgress ProgressLine(const char* verb) {
    return [verb](std::size_t i, std::size_t n) {
        ThrowIfInterrupted();
        std::cerr << verb << " file: " << i << " / " << n << "\n";
    };
}

void RunFolder(const FolderOptions& options, FolderAction action) {
    std::error_code ec;
    if (!fs::is_directory(options.folder, ec)) {
        throw CliError(kExitFileError, "folder not found: " + options.folder.string());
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
    FolderBatchResult result;
    std::string summary;
    if (action == FolderAction::Wipe) {
        result = WipeFolderFiles(options.folder, ProgressLine("Wiping"));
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
        if (action == FolderAction::Encrypt) {
            result = EncryptFolderFiles(options.folder, key, options.wipeAfter,
                                        ProgressLine("Encrypting"), InterruptCheck());
            summary = EncryptFolderSummary(options.folder, result);
        } else {
            result = DecryptFolderFiles(options.folder, key, ProgressLine("Decrypting"),
                                        InterruptCheck());
            summary = DecryptFolderSummary(options.folder, result);
        }
    }
    ThrowIfInterrupted();
    if (result.failed) {
        // The files done before the failing one stay done; the summary would overstate them.
        throw CliError(action == FolderAction::Decrypt ? kExitFailed : kExitFileError,
                       "stopped at " + result.failedFile.string() + ": " + result.error +
                           " (" + std::to_string(result.done) + " of " +
                           std::to_string(result.filesInFolder) + " files done)");
    }
    WriteStandardOutput(ForTerminal(summary));
    if (action == FolderAction::Wipe && result.done < result.filesInFolder) {
        throw CliError(kExitFileError, "some files could not be wiped");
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
    if (action != FolderAction::Decrypt) {
        command->add_flag("-y,--yes", options->yes, "Wipe without asking");
    }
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
