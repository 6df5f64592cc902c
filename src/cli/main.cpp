// lockwarden-cli: the engine's features for scripts and terminals. Each command group registers
// itself; this file only builds the parser and turns whatever escapes a command into one line
// on standard error and an exit code.

#include "cli/CliCommands.h"
#include "cli/CliSupport.h"
#include "platform/FileError.h"
#include "platform/HelperLibrary.h"

#include <CLI/CLI.hpp>
#include <cryptopp/cryptlib.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <iostream>
#include <new>
#include <string>
#include <string_view>
#include <system_error>

namespace {

using namespace lockwarden;

int Report(const std::string& message, int code) {
    PrintError(message);
    return code;
}

// Someone typing "--password secret" must get a usage error that does not repeat the secret on
// the screen, as the parser's "arguments were not expected" message would. No command may
// therefore name an option "-p..." or "--pass..." (other than --password-file).
bool OffersPasswordArgument(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--") return false;
        if (arg.starts_with("--pass") && !arg.starts_with("--password-file")) return true;
        if (arg.starts_with("-p")) return true;
    }
    return false;
}

// CLI11 calls a misspelt command an "argument not expected"; people need to hear that no
// command has that name. Empty when the command words are all known.
std::string UnknownCommand(const CLI::App& app, int argc, char** argv) {
    const CLI::App* level = &app;
    std::string path;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto commands =
            level->get_subcommands([](const CLI::App*) { return true; });
        if (arg.empty() || arg[0] == '-' || commands.empty()) break;
        const CLI::App* next = nullptr;
        for (const CLI::App* command : commands) {
            if (command->check_name(arg)) next = command;
        }
        if (next == nullptr) {
            return "unknown command '" + path + arg + "' (run " + kCliName +
                   (path.empty() ? "" : " " + path.substr(0, path.size() - 1)) +
                   " --help for the commands)";
        }
        path += arg + " ";
        level = next;
    }
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Encrypt and decrypt files and messages with Lockwarden's formats.", kCliName};
    app.set_version_flag("--version", kCliVersion, "Print the version and exit");
    app.require_subcommand(1);
    app.fallthrough(false);

    CliContext context;
    RegisterCipherCommands(app, context);
    RegisterWipeCommands(app, context);
    RegisterFolderCommands(app, context);
    RegisterSfxCommands(app, context);
    RegisterDigestCommands(app, context);
    RegisterStegoCommands(app, context);
    RegisterPasswordsCommands(app, context);
    RegisterForumCommands(app, context);
    RegisterChatCommands(app, context);
    RegisterPubkeyCommands(app, context);
    RegisterTransferCommands(app, context);

    if (OffersPasswordArgument(argc, argv)) {
        return Report(std::string("a password is never taken from the command line, where other "
                                  "users can see it: use --password-file FILE or set ") +
                          kPasswordVariable,
                      kExitUsage);
    }

    if (const std::string unknown = UnknownCommand(app, argc, argv); !unknown.empty()) {
        return Report(unknown, kExitUsage);
    }

    try {
        app.parse(argc, argv);
        return context.exitCode;
    } catch (const CLI::Success& e) {
        const int code = app.exit(e);
        // Help or the version into a full disk or a closed pipe is no success for the script
        // that asked for it.
        std::cout.flush();
        if (!std::cout) {
            return Report(std::string("cannot write standard output: ") + std::strerror(errno),
                          kExitFileError);
        }
        return code;
    } catch (const CLI::ParseError& e) {
        return Report(std::string(e.what()) + " (run with --help for usage)", kExitUsage);
    } catch (const CliInterrupted& e) {
        return 128 + e.Signal();  // only when the signal's own action did not end us
    } catch (const CliError& e) {
        return Report(e.what(), e.Code());
    } catch (const FileError& e) {
        return Report(e.ForPeople(), kExitFileError);
    } catch (const HelperMissing& e) {
        // Part of the installation is missing: like a file that cannot be read, never a "1"
        // that a script would take for a wrong password.
        return Report(e.what(), kExitFileError);
    } catch (const std::bad_alloc&) {
        // Never exit 1: a script would take it for a wrong password.
        return Report("not enough memory to finish", kExitFileError);
    } catch (const CryptoPP::Exception& e) {
        return Report(e.what(), e.GetErrorType() == CryptoPP::Exception::IO_ERROR
                                    ? kExitFileError
                                    : kExitFailed);
    } catch (const std::system_error& e) {
        return Report(e.what(), kExitFileError);
    } catch (const std::exception& e) {
        return Report(e.what(), kExitFailed);
    }
}
