// wipe: the main window's "Wipe" button for terminals and scripts. Each file is overwritten and
// deleted; a file that cannot be wiped is named and kept, and the others still get their turn.

#include "cli/CliCommands.h"
#include "cli/CliSupport.h"
#include "fileops/SecureWipe.h"
#include "platform/PosixFile.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace lockwarden {
namespace {

namespace fs = std::filesystem;

struct WipeOptions {
    std::vector<fs::path> files;
    bool yes = false;
    bool force = false;
};

void RunWipe(const WipeOptions& options, CliContext& context) {
    std::optional<ConfirmationTerminal> terminal;
    if (!options.yes) terminal.emplace("use --yes to wipe without asking");
    for (const auto& file : options.files) {
        std::error_code ec;
        // Nothing to ask about a file that is not there to wipe.
        const bool present = fs::is_regular_file(fs::symlink_status(file, ec));
        if (present && terminal &&
            !terminal->Confirm("Are you sure you want to wipe " + file.string() + " ? [y/N] ")) {
            continue;
        }
        const WipeResult result = WipeFile(file, {}, options.force);
        if (result.diskFullPastEnd) PrintError(result.Describe(file));
        if (!result) {
            std::string message = "wipe failed: " + result.Describe(file);
            if (result.status == WipeStatus::HardLinked) message += " (use --force to wipe it)";
            PrintError(message);
            context.exitCode = kExitFileError;
        }
    }
}

}  // namespace

void RegisterWipeCommands(CLI::App& app, CliContext& context) {
    auto options = std::make_shared<WipeOptions>();
    CLI::App* command = app.add_subcommand(
        "wipe", "Overwrite each FILE and delete it, asking on the terminal first unless --yes");
    command->add_option("FILE", options->files, "Files to wipe")->required();
    command->add_flag("-y,--yes", options->yes, "Wipe without asking");
    command->add_flag("--force", options->force,
                      "Also wipe a file that has other names (hard links): their content is "
                      "destroyed with it");
    command->callback([options, &context] { RunWipe(*options, context); });
}

}  // namespace lockwarden
