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
    // A text that already ends in a line break is printed as it stands and any other text gets one
    // "\n" added, so "Signed" and "Signed\n" both print as one line; empty text prints a bare line
    // break.
    const bool ended = !text.empty() && (text.back() == '\n' || text.back() == '\r');
    WriteStandardOutput(ended ? text : text + "\n");
}

// Filled by the parser from the keygen options; bits starts at 2048 and the parser only lets
// through the sizes listed in kRsaKeySizes.
struct KeygenOptions {
    std::string owner;
    unsigned int bits = 2048;
    bool force = false;
    PasswordSource password;
};

// Checks the owner name, refuses existing outputs, then asks for the password, generates the pair
// and writes it, so nothing is asked for or computed when the name or the outputs are refused.
void RunKeygen(const KeygenOptions& options) {
    if (options.owner.empty()) {
        throw CliError(kExitUsage, "the owner name of the keys is empty");
    }
    // The limit is measured with CountCharacters, not with the byte size of the string.
    if (CountCharacters(options.owner) > kOwnerNameMaxCharacters) {
        throw CliError(kExitUsage, "Owner name length should be maximum 32 characters.");
    }
    // Any message OwnerNameProblem returns becomes the usage error's text, word for word.
    if (const auto problem = OwnerNameProblem(options.owner)) {
        throw CliError(kExitUsage, *problem);
    }
    // Both the owner and the key size go into the paths, so the existence checks below concern the
    // pair of this size.
    const KeyPairPaths paths = KeyPairPathsFor(AppFolder() / "RSA_keys", options.owner,
                                               options.bits);
    // The old private key may be the only way to open files encrypted to it.
    RefuseExistingOutput(paths.privateKey, options.force);
    // Both outputs are checked before the password is read, so a refusal never costs typing it.
    RefuseExistingOutput(paths.publicKey, options.force);

    WipedString password;
    // The new private key is stored under this password, so it is asked twice and must match.
    ReadPassword(options.password, PasswordPrompt::WithVerify, password);
    // The guard covers generation and writing; the callback given to GenerateRsaKeyPair lets an
    // interrupt end a long generation, such as 8192 bits, through ThrowIfInterrupted.
    InterruptGuard interruptible;
    RsaKeyPairText keys;
    GenerateRsaKeyPair(options.bits, password.get(), keys, [] { ThrowIfInterrupted(); });
    std::error_code ec;
    // The error_code overload does not throw, so a folder that cannot be created is not reported
    // at this step.
    fs::create_directories(paths.publicKey.parent_path(), ec);
    WriteKeyPair(paths, keys, password.get());
    // Public key path first, private key path second, one per line, for scripts to read.
    WriteStandardOutput(paths.publicKey.string() + "\n" + paths.privateKey.string() + "\n");
}

// An empty output means the signature goes to the default path in the RSA_signatures folder.
struct SignOptions {
    fs::path file;
    fs::path key;
    std::optional<fs::path> output;
    bool force = false;
    PasswordSource password;
};

// Both inputs must be regular files before the output is checked and the password is asked for.
void RunSign(const SignOptions& options) {
    std::error_code ec;
    // With the error_code overload, a path that cannot be examined also counts as missing and is
    // reported with ENOENT.
    if (!fs::is_regular_file(options.file, ec)) {
        throw FileError("File to sign not found: " + options.file.string(), ENOENT);
    }
    if (!fs::is_regular_file(options.key, ec)) {
        throw FileError("RSA Private key file not found: " + options.key.string(), ENOENT);
    }
    const fs::path signature =
        options.output ? *options.output
                       : SignaturePathFor(AppFolder() / "RSA_signatures", options.file);
    RefuseExistingOutput(signature, options.force);

    WipedString password;
    // Asked once, without confirmation: the password only opens a private key that already exists.
    ReadPassword(options.password, PasswordPrompt::Once, password);
    InterruptGuard interruptible;
    // Only the two key errors are turned into kExitFailed with the window's wording; any other
    // exception goes on to the caller.
    try {
        SignWithKeyFile(options.key, password.get(), options.file, signature, InterruptCheck());
    } catch (const WrongKeyPasswordError&) {
        throw CliError(kExitFailed, "Wrong password for this Private key");
    } catch (const InvalidKeyError& e) {
        throw CliError(kExitFailed, std::string("Invalid Private Key. (") + e.what() + ")");
    }
    // With -o the written path is printed; otherwise the window's own completion text for this
    // file.
    PrintOutputText(options.output ? signature.string() : SignatureDoneText(options.file));
}

// Without keys, the RSA_keys folder of the application folder is searched.
struct VerifyOptions {
    fs::path file;
    fs::path signature;
    std::optional<fs::path> keys;
};

// Needs no password, since only public keys are read; a failed verification sets the exit code
// instead of throwing, so its text is still printed.
void RunVerify(const VerifyOptions& options, CliContext& context) {
    std::error_code ec;
    if (!fs::is_regular_file(options.file, ec)) {
        throw FileError("File to verify signature not found: " + options.file.string(), ENOENT);
    }
    if (!fs::is_regular_file(options.signature, ec)) {
        throw FileError("Signature file not found: " + options.signature.string(), ENOENT);
    }
    InterruptGuard interruptible;
    const SignerSearch result =
        FindSigner(options.keys ? *options.keys : AppFolder() / "RSA_keys", options.file,
                   options.signature, InterruptCheck());
    PrintOutputText(VerificationText(result));
    if (!result.verified) context.exitCode = kExitFailed;
}

}  // namespace

// Each command's options live in a shared_ptr copied into its callback, so they outlive this
// function while the parser fills them and the callback reads them.
void RegisterPubkeyCommands(CLI::App& app, CliContext& context) {
    {
        auto options = std::make_shared<KeygenOptions>();
        CLI::App* command = app.add_subcommand(
            "keygen", "Generate an RSA key pair NAME_BITS.kpub / .kpriv in the RSA_keys folder");
        command->add_option("--owner", options->owner, "Owner of the keys (up to 32 characters)")
            ->required()
            ->type_name("NAME");
        // A size outside kRsaKeySizes is rejected by the parser as a usage error before RunKeygen
        // runs.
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
        // The context is captured by reference, so RunVerify's exit code reaches the object the
        // caller registered.
        command->callback([options, &context] { RunVerify(*options, context); });
    }
}

}  // namespace lockwarden
