// keygen, sign and verify: the window's "Generate RSA keys" menu, "Sign file" and "Verify file
// signature" for terminals and scripts. Key and signature files are the window's, in the same
// folders, so either side reads what the other wrote.

#include "cipher/CipherAlgorithm.h"
#include "cli/CliCommands.h"
#include "cli/CliSupport.h"
#include "platform/AppFolder.h"
#include "platform/FileError.h"
#include "platform/Utf8.h"
#include "pubkey/FileSignature.h"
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

// The window's "Output" text, as it stands, ended by one line break for the terminal.
void PrintOutputText(const std::string& text) {
    const bool ended = !text.empty() && (text.back() == '\n' || text.back() == '\r');
    WriteStandardOutput(ended ? text : text + "\n");
}

struct KeygenOptions {
    std::string owner;
    unsigned int bits = 2048;
    bool force = false;
    PasswordSource password;
};

void RunKeygen(const KeygenOptions& options) {
    if (options.owner.empty()) {
        throw CliError(kExitUsage, "the owner name of the keys is empty");
    }
    if (CountCharacters(options.owner) > kOwnerNameMaxCharacters) {
        throw CliError(kExitUsage, "Owner name length should be maximum 32 characters.");
    }
    if (const auto problem = OwnerNameProblem(options.owner)) {
        throw CliError(kExitUsage, *problem);
    }
    const KeyPairPaths paths = KeyPairPathsFor(AppFolder() / "RSA_keys", options.owner,
                                               options.bits);
    // The folder is the program's own: made again if it was removed.
    std::error_code ec;
    fs::create_directories(paths.publicKey.parent_path(), ec);
    // The old private key may be the only way to open files encrypted to it.
    CheckOutput(paths.privateKey, options.force, {}, options.password);
    CheckOutput(paths.publicKey, options.force, {}, options.password);

    WipedString password;
    ReadPassword(options.password, PasswordPrompt::WithVerify, password);
    InterruptGuard interruptible;
    RsaKeyPairText keys;
    GenerateRsaKeyPair(options.bits, password.get(), keys, [] { ThrowIfInterrupted(); });
    WriteKeyPair(paths, keys, password.get());
    interruptible.Finished();
    // The owner's name is in both: whatever it holds is shown, never obeyed.
    WriteStandardOutput(EscapeForTerminal(paths.publicKey.string()) + "\n" +
                        EscapeForTerminal(paths.privateKey.string()) + "\n");
}

struct SignOptions {
    fs::path file;
    fs::path key;
    std::optional<fs::path> output;
    bool force = false;
    PasswordSource password;
};

void RunSign(const SignOptions& options) {
    RequireRegularFile(options.file, "File to sign not found");
    RequireRegularFile(options.key, "RSA Private key file not found");
    const fs::path signature =
        options.output ? *options.output
                       : SignaturePathFor(AppFolder() / "RSA_signatures", options.file);
    CheckOutput(signature, options.force, {options.file, options.key}, options.password);

    WipedString password;
    ReadPassword(options.password, PasswordPrompt::Once, password);
    InterruptGuard interruptible;
    try {
        SignWithKeyFile(options.key, password.get(), options.file, signature, InterruptCheck());
    } catch (const WrongKeyPasswordError&) {
        throw CliError(kExitFailed, "Wrong password for this Private key");
    } catch (const InvalidKeyError& e) {
        throw CliError(kExitFailed, std::string("Invalid Private Key. (") + e.what() + ")");
    }
    interruptible.Finished();
    PrintOutputText(EscapeForTerminal(options.output ? signature.string()
                                                     : SignatureDoneText(options.file)));
}

struct VerifyOptions {
    fs::path file;
    fs::path signature;
    std::optional<fs::path> keys;
};

void RunVerify(const VerifyOptions& options, CliContext& context) {
    RequireRegularFile(options.file, "File to verify signature not found");
    RequireRegularFile(options.signature, "Signature file not found");
    const fs::path keys = options.keys ? *options.keys : AppFolder() / "RSA_keys";
    // A folder that is not there would only say that nobody signed.
    RequireFolder(keys, "key folder");
    InterruptGuard interruptible;
    SignerSearch result = FindSigner(
        keys, options.file, options.signature, InterruptCheck(),
        [](const fs::path& keyFile, const std::exception& why) {
            const auto* fileError = dynamic_cast<const FileError*>(&why);
            PrintError("skipped " + keyFile.string() + ": " +
                       (fileError ? fileError->ForPeople() : std::string(why.what())));
        });
    // The result's own lines stay; the signer's name, a file name, must not add one.
    result.signer = EscapeForTerminal(result.signer);
    PrintOutputText(VerificationText(result));
    if (!result.verified) context.exitCode = kExitFailed;
}

}  // namespace

void RegisterPubkeyCommands(CLI::App& app, CliContext& context) {
    {
        auto options = std::make_shared<KeygenOptions>();
        CLI::App* command = app.add_subcommand(
            "keygen", "Generate an RSA key pair NAME_BITS.kpub / .kpriv in the RSA_keys folder");
        command->add_option("--owner", options->owner, "Owner of the keys (up to 32 characters)")
            ->required()
            ->type_name("NAME");
        command->add_option("--bits", options->bits, "Key size (default 2048)")
            ->check(CLI::IsMember(std::vector<unsigned int>(kRsaKeySizes.begin(),
                                                            kRsaKeySizes.end())))
            ->type_name("1024|2048|4096|8192");
        command->add_flag("--force", options->force, "Replace an existing pair of the same name");
        AddPasswordOptions(*command, options->password);
        command->callback([options] { RunKeygen(*options); });
    }
    {
        auto options = std::make_shared<SignOptions>();
        CLI::App* command = app.add_subcommand(
            "sign", "Sign FILE with a private key (default SIG: RSA_signatures/FILE.sig)");
        command->add_option("FILE", options->file, "File to sign")->required();
        command->add_option("--key", options->key, "Private key file (.kpriv)")
            ->required()
            ->type_name("KEY.kpriv");
        command->add_option("-o,--output", options->output, "Signature file to write")
            ->type_name("SIG");
        command->add_flag("--force", options->force, "Replace SIG if it exists");
        AddPasswordOptions(*command, options->password);
        command->callback([options] { RunSign(*options); });
    }
    {
        auto options = std::make_shared<VerifyOptions>();
        CLI::App* command = app.add_subcommand(
            "verify", "Find whose public key in the RSA_keys folder signed FILE (exit 0 when one did)");
        command->add_option("FILE", options->file, "Signed file")->required();
        command->add_option("SIG", options->signature, "Signature file (.sig)")->required();
        command->add_option("--keys", options->keys, "Folder of public keys (default RSA_keys)")
            ->type_name("DIR");
        command->callback([options, &context] { RunVerify(*options, context); });
    }
}

}  // namespace lockwarden
