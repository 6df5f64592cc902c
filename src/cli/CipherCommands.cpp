// encrypt, decrypt, encrypt-message and decrypt-message: the main window's file and message
// buttons for scripts. The formats are the window's, so files and texts pass between the two.

#include "cipher/CipherAlgorithm.h"
#include "cipher/CipherTexts.h"
#include "cipher/FileCipher.h"
#include "cipher/MessageCipher.h"
#include "cipher/SealedFile.h"
#include "cli/CliCommands.h"
#include "cli/CliSupport.h"
#include "cli/ProgressLine.h"
#include "jobs/EncryptThenWipe.h"
#include "jobs/HybridFileJob.h"
#include "platform/Settings.h"
#include "pubkey/RsaKeys.h"

#include <cryptopp/cryptlib.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lockwarden {
namespace {

namespace fs = std::filesystem;

struct FileOptions {
    CipherOptions cipher;
    fs::path input;
    std::optional<fs::path> output;
    bool force = false;
    bool wipeAfter = false;
    std::optional<fs::path> rsaKey;  // encrypt --to KEY.kpub, decrypt --key KEY.kpriv
    SealedOptions sealed;            // encrypt only
    bool quiet = false;
};

void AddFileOptions(CLI::App& command, FileOptions& options, const std::string& outputHelp,
                    bool encrypt) {
    command.add_option("IN", options.input, "File to read")->required();
    command.add_option("-o,--output", options.output, outputHelp)->type_name("OUT");
    command.add_flag("--force", options.force, "Replace OUT if it exists");
    AddQuietOption(command, options.quiet);
    if (encrypt) {
        command.add_flag("--wipe-after", options.wipeAfter,
                         "Wipe IN once its encrypted copy is on the disk");
        AddSealedOptions(command, options.sealed);
    }
    AddCipherOptions(command, options.cipher);
}

struct MessageOptions {
    CipherOptions cipher;
    std::uint64_t limitMiB = 0;  // 0: the MessageInputLimitMiB setting
};

// Without a check value a wrong password, algorithm or key size shows up only as a library
// error (padding, key check, MAC); users get told the three likely causes, in our words (the
// library's own text names its classes). A sealed file tells which of its two failures it was.
// I/O errors pass on untouched so that they keep their own exit code.
template <typename Operation>
void Decrypting(const std::string& what, const std::string& damaged, Operation&& operation) {
    try {
        operation();
    } catch (const SealedWrongPassword&) {
        throw CliError(kExitFailed, "cannot decrypt " + what + ": " + kWrongPassword);
    } catch (const SealedFileDamaged&) {
        throw CliError(kExitFailed, "cannot decrypt " + what + ": " + kFileChangedOrDamaged);
    } catch (const CryptoPP::Exception& e) {
        if (e.GetErrorType() == CryptoPP::Exception::IO_ERROR) throw;
        throw CliError(kExitFailed, "cannot decrypt " + what +
                                        ": wrong password, wrong algorithm or damaged " + damaged);
    }
}

// The most hex digits encrypt-message makes of a message of `bytes`: two per byte of the
// ciphertext, whose framing adds less than 64 bytes (the CBC algorithms' 16-character prefix
// and a block of padding; Triple DES's salt, key check, MAC and padding).
std::uint64_t EncryptedTextDigits(std::uint64_t bytes) { return 2 * (bytes + 64); }

// Encrypts and, with --wipe-after, wipes IN once its copy is on the disk: only the file that
// was encrypted, never one an editor saved under its name meanwhile.
void EncryptThenWipeIfAsked(const FileOptions& options, const fs::path& output,
                            const EncryptionStep& encrypt) {
    InterruptGuard interruptible;
    const auto wiped = EncryptThenWipe({options.input, options.wipeAfter},
                                       encrypt);
    // The result is in place, an old file replaced: a stop signal from now on would only make a
    // finished job look failed. The wipe is never stopped half way either.
    interruptible.Finished();
    if (wiped && !*wiped) {
        throw CliError(kExitFileError, NotWipedAfterEncryption(output, options.input, *wiped));
    }
}

// Encrypted to a public key, no password is needed; decrypting needs the private key's.
void RunHybridFileCommand(const FileOptions& options, bool encrypt, CipherAlgorithm algorithm,
                          const fs::path& output, const ProgressCallback& progress) {
    const fs::path& key = *options.rsaKey;
    if (encrypt) {
        EncryptThenWipeIfAsked(options, output, [&](Flush flush, FileIdentity* readFrom) {
            try {
                EncryptFileToPublicKey(key, options.input, output, algorithm,
                                       options.cipher.doubleSize, progress, flush, readFrom);
            } catch (const InvalidKeyError& e) {
                throw CliError(kExitUsage, key.string() + ": " + e.what());
            }
        });
        return;
    }
    WipedString password;
    ReadPassword(options.cipher.password, PasswordPrompt::Once, password);
    InterruptGuard interruptible;
    Decrypting(options.input.string(), "file", [&] {
        try {
            DecryptFileWithPrivateKey(key, password.get(), options.input, output, algorithm,
                                      options.cipher.doubleSize, progress);
        } catch (const PrivateKeyPasswordError&) {
            throw CliError(kExitFailed, "Wrong password for this Private key");
        } catch (const InvalidKeyError& e) {
            throw CliError(kExitFailed, std::string("Invalid Private Key. (") + e.what() + ")");
        }
    });
    interruptible.Finished();
}

void RunFileCommand(const FileOptions& options, bool encrypt, const CLI::App& command) {
    // A FIFO, a device or a folder is refused before anything is asked: a FIFO with nobody
    // writing into it would hold the command in its open, deaf to Ctrl-C.
    RequireRegularInput(options.input);
    const fs::path output = options.output ? *options.output
                            : encrypt      ? EncryptedOutputName(options.input)
                                           : DecryptedOutputName(options.input);
    // Refused before the password is asked for, so nobody types it for nothing.
    if (options.rsaKey) {
        CheckOutput(output, options.force, {options.input, *options.rsaKey}, options.cipher.password);
    } else {
        CheckOutput(output, options.force, {options.input}, options.cipher.password);
    }
    const bool sealed = encrypt ? options.sealed.sealed : IsSealedFile(options.input);
    if (sealed) {
        if (options.rsaKey) {
            throw CliError(kExitUsage, options.input.string() +
                                           " is a sealed file, which needs no private key");
        }
        NoteCipherOptionsUnused(command);
    }

    const CipherAlgorithm algorithm = ChosenAlgorithm(options.cipher);
    ProgressLine line(options.quiet);
    const ProgressCallback progress = ShowingProgress(
        line, (encrypt ? "Encrypting " : "Decrypting ") + options.input.string());
    if (options.rsaKey) {
        RunHybridFileCommand(options, encrypt, algorithm, output, progress);
        return;
    }
    WipedString password;
    ReadPassword(options.cipher.password,
                 encrypt ? PasswordPrompt::WithVerify : PasswordPrompt::Once, password);
    if (encrypt) {
        WarnIfWeakPassword(password.get(), {options.input});
        EncryptThenWipeIfAsked(options, output, [&](Flush flush, FileIdentity* readFrom) {
            if (sealed) {
                EncryptSealedFile(options.input, output, password.get(),
                                  ChosenSealedParameters(options.sealed), progress, flush,
                                  readFrom);
            } else {
                EncryptFile(algorithm, options.input, output, password.get(),
                            options.cipher.doubleSize, progress, flush, readFrom);
            }
        });
        return;
    }
    InterruptGuard interruptible;
    Decrypting(options.input.string(), "file", [&] {
        DecryptFile(algorithm, options.input, output, password.get(), options.cipher.doubleSize,
                    progress);
    });
    interruptible.Finished();
}

void RunMessageCommand(const MessageOptions& messageOptions, bool encrypt) {
    const CipherOptions& options = messageOptions.cipher;
    WipedString password;
    ReadPassword(options.password, encrypt ? PasswordPrompt::WithVerify : PasswordPrompt::Once,
                 password);
    WipedString input;
    const std::uint64_t limitMiB =
        messageOptions.limitMiB != 0
            ? messageOptions.limitMiB
            : Settings::Current().Number(setting::kMessageInputLimitMiB, kMessageLimitMiB, 1,
                                         kMessageLimitMaxMiB);
    // The limit is the message's: decryption takes whatever encryption made of a message at
    // the limit.
    if (encrypt) {
        ReadStandardInput(input.get(), limitMiB << 20, MessageLimitRefusal(limitMiB));
    } else {
        ReadHexDigitsFromStandardInput(input.get(), EncryptedTextDigits(limitMiB << 20),
                                       MessageLimitRefusal(limitMiB));
    }
    const CipherAlgorithm algorithm = ChosenAlgorithm(options);
    if (encrypt) {
        std::string line = EncryptMessage(algorithm, input.get(), password.get(), options.doubleSize);
        WipeString(input.get());  // the plaintext is not needed any longer
        line += '\n';
        WriteStandardOutput(line);
        return;
    }
    WipedString message;
    Decrypting("standard input", "text", [&] {
        message.get() = DecryptMessage(algorithm, input.get(), password.get(), options.doubleSize);
    });
    WriteStandardOutput(message.get());
}

void RegisterFileCommand(CLI::App& app, const std::string& name, const std::string& description,
                         const std::string& outputHelp, bool encrypt) {
    auto options = std::make_shared<FileOptions>();
    CLI::App* command = app.add_subcommand(name, description);
    AddFileOptions(*command, *options, outputHelp, encrypt);
    if (encrypt) {
        command->add_option("--to", options->rsaKey,
                            "Encrypt for the owner of this public key (no password asked)")
            ->type_name("KEY.kpub")
            ->excludes("--sealed");
    } else {
        command->add_option("--key", options->rsaKey,
                            "Decrypt a file encrypted to a public key with its private key")
            ->type_name("KEY.kpriv");
    }
    command->callback([options, encrypt, command] { RunFileCommand(*options, encrypt, *command); });
}

void RegisterMessageCommand(CLI::App& app, const std::string& name,
                            const std::string& description, bool encrypt) {
    auto options = std::make_shared<MessageOptions>();
    CLI::App* command = app.add_subcommand(name, description);
    AddCipherOptions(*command, options->cipher);
    command
        ->add_option("--max-input", options->limitMiB,
                     "Refuse standard input larger than this many MiB (default: the "
                     "MessageInputLimitMiB setting, else 64)")
        ->type_name("MIB")
        ->check(CLI::Range(std::uint64_t{1}, kMessageLimitMaxMiB));
    command->callback([options, encrypt] { RunMessageCommand(*options, encrypt); });
}

}  // namespace

void RegisterCipherCommands(CLI::App& app, CliContext&) {
    RegisterFileCommand(app, "encrypt", "Encrypt the file IN into OUT (default IN.lwd)",
                        "Encrypted file to write (default IN.lwd)", true);
    RegisterFileCommand(app, "decrypt",
                        "Decrypt the file IN into OUT (default IN without .lwd); sealed files "
                        "are recognised by themselves",
                        "Decrypted file to write (default IN without .lwd)", false);
    RegisterMessageCommand(app, "encrypt-message",
                           "Encrypt standard input into one line of hex text on standard output",
                           true);
    RegisterMessageCommand(app, "decrypt-message",
                           "Decrypt the hex text on standard input to standard output", false);
}

}  // namespace lockwarden
