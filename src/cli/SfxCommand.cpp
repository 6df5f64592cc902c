// sfx: the window's "Create self-decrypting program" for terminals and scripts. The result is the
// decryption program that this lockwarden-cli carries, with the file encrypted under AES and
// the long key appended to it, or sealed (--sealed), which the program opens as well.

#include "cipher/FileCipher.h"
#include "jobs/FileJob.h"
#include "cli/CliCommands.h"
#include "cli/CliSupport.h"
#include "cli/ProgressLine.h"
#include "platform/FileError.h"
#include "stub/CarriedStub.h"

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>

namespace lockwarden {
namespace {

namespace fs = std::filesystem;

// The parser fills these; sealed holds the --sealed choice and its parameters, read only when
// sealed.sealed is set.
struct SfxOptions {
    fs::path input;
    std::optional<fs::path> output;
    bool force = false;
    bool quiet = false;
    PasswordSource password;
    SealedOptions sealed;
};

// Order: input, carried program, output path, then password, so a missing program or a refused
// output is reported before anything is typed.
void RunSfx(const SfxOptions& options) {
    RequireRegularInput(options.input);
    const StubProgram stub = CarriedStub();
    // An empty program means this binary cannot make executables at all, reported as a file error
    // rather than a usage error.
    if (stub.empty()) {
        throw CliError(kExitFileError,
                       "this lockwarden-cli carries no decryption program (it was built without "
                       "it), so it cannot make self-decrypting executables");
    }
    // The default sits next to the input, its name extended: "notes.txt" gives "notes.txt
    // (Lockwarden).run".
    const fs::path output =
        options.output ? *options.output : fs::path(options.input.native() + " (Lockwarden).run");
    CheckOutput(output, options.force, {options.input}, options.password);

    WipedString password;
    // Asked twice, since a mistyped password would leave the content in the executable unopenable.
    ReadPassword(options.password, PasswordPrompt::WithVerify, password);
    WarnIfWeakPassword(password.get(), {options.input});
    InterruptGuard interruptible;
    {
        // The inner block ends the progress line before Finished is called.
        ProgressLine line(options.quiet);
        MakeSelfDecryptingExecutable(
            stub, options.input, output,
            [&](const fs::path& payload) {
                const ProgressCallback progress =
                    ShowingProgress(line, "Encrypting " + options.input.string());
                if (options.sealed.sealed) {
                    EncryptSealedFile(options.input, payload, password.get(),
                                      ChosenSealedParameters(options.sealed), progress);
                } else {
                    // The other format the decryption program knows: AES with the 32-byte key.
                    EncryptFile(CipherAlgorithm::AES, options.input, payload, password.get(),
                                true, progress);
                }
            },
            Flush::IfReplacing, ShowingProgress(line, "Writing " + output.string()));
    }
    // Reached only when the block above ended without an exception.
    interruptible.Finished();
}

}  // namespace

void RegisterSfxCommands(CLI::App& app, CliContext&) {
    auto options = std::make_shared<SfxOptions>();
    CLI::App* command = app.add_subcommand(
        "sfx", "Make a self-decrypting executable of FILE (default OUT: FILE (Lockwarden).run)");
    command->add_option("FILE", options->input, "File to encrypt")->required();
    command
        ->add_option("-o,--output", options->output,
                     "Executable to write (default FILE (Lockwarden).run)")
        ->type_name("OUT");
    command->add_flag("--force", options->force, "Replace OUT if it exists");
    AddQuietOption(*command, options->quiet);
    AddPasswordOptions(*command, options->password);
    AddSealedOptions(*command, options->sealed);
    command->callback([options] { RunSfx(*options); });
}

}  // namespace lockwarden
