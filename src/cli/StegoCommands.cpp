// stego: the steganography window for terminals and scripts. Rows are numbered as the engine
// numbers them (row 0 is the picture's bottom line), numbers are plain decimal, and the
// password comes from the usual sources, never from the command line.

#include "cli/CliCommands.h"
#include "cli/CliSupport.h"
#include "cli/ProgressLine.h"
#include "platform/Settings.h"
#include "stego/HiddenFile.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace lockwarden {
namespace {

namespace fs = std::filesystem;

// Defaults to 1 low bit per channel without scattering; Mode packs both into the engine's
// StegoMode.
struct ModeOptions {
    int bits = 1;
    bool scatter = false;

    StegoMode Mode() const { return {bits, scatter}; }
};

// Shared by capacity and hide, so both accept the same values; any other bit count is a usage
// error from the parser.
void AddModeOptions(CLI::App& command, ModeOptions& options) {
    command.add_option("--bits", options.bits, "Low bits used in each channel: 1, 2 or 4 (default 1)")
        ->check(CLI::IsMember({1, 2, 4}));
    command.add_flag("--scatter", options.scatter, "Max scattering: one channel per pixel");
}

struct CapacityOptions {
    fs::path image;
    ModeOptions mode;
};

// row is the start row counted from the bottom line; bmp also chooses the default output name.
struct HideOptions {
    fs::path image;
    fs::path file;
    ModeOptions mode;
    unsigned row = 0;
    bool bmp = false;
    std::optional<fs::path> output;
    bool force = false;
    bool quiet = false;
    PasswordSource password;
};

// folder is where an extracted file goes, the picture's folder when absent.
struct FindOptions {
    fs::path image;
    bool extract = false;
    std::optional<fs::path> folder;
    bool force = false;
    bool quiet = false;
    PasswordSource password;
};

// The engine's refusals and failures as exit codes: what cannot be read or written is a file
// error, input the format cannot carry is a usage error. A refused name is the user's file
// when hiding (usage), a name found in a picture when searching (file error).
enum class Step { Hiding, Searching };
// Puts the message on one line: "Cannot read\r\nfile" becomes "Cannot read  file" and then "Cannot
// read file", with the reason added after a colon; Step only matters for a refused name.
[[noreturn]] void Fail(const StegoError& e, Step step = Step::Searching) {
    using Kind = StegoError::Kind;
    std::string text = e.what();
    for (auto& c : text) {
        if (c == '\r' || c == '\n') c = ' ';
    }
    while (text.find("  ") != std::string::npos) text.erase(text.find("  "), 1);
    if (!e.Reason().empty()) text += ": " + e.Reason();
    switch (e.GetKind()) {
        case Kind::FileEmpty:
        case Kind::FileTooLarge:
        case Kind::DoesNotFit:
            throw CliError(kExitUsage, text);
        case Kind::NameRefused:
            throw CliError(step == Step::Hiding ? kExitUsage : kExitFileError, text);
        default:
            throw CliError(kExitFileError, text);
    }
}

// Fail never returns, so the catch needs no return after it.
Image24 LoadOrFail(const fs::path& path) {
    RequireRegularInput(path);
    try {
        // The memory limit comes from the current settings, the same one hide passes in its
        // request.
        return LoadStegoImage(path, ImageMemoryLimit(Settings::Current()));
    } catch (const StegoError& e) {
        Fail(e);
    }
}

// Prints width, height and capacity for the chosen mode, one "name: value" line each; no password
// is needed.
void RunCapacity(const CapacityOptions& options) {
    const Image24 image = LoadOrFail(options.image);
    WriteStandardOutput("width: " + std::to_string(image.Width()) + "\nheight: " +
                        std::to_string(image.Height()) + "\ncapacity: " +
                        std::to_string(ImageCapacity(image.Width(), image.Height(),
                                                     options.mode.Mode())) +
                        "\n");
}

// Builds the engine's request from the options, checks the output, then asks for the password and
// embeds.
void RunHide(const HideOptions& options) {
    RequireRegularInput(options.image);
    RequireRegularInput(options.file);
    EmbedRequest request;
    request.image = options.image;
    request.file = options.file;
    request.mode = options.mode.Mode();
    request.startRow = options.row;
    request.bmp = options.bmp;
    // value_or evaluates StegoOutputName even when -o is given.
    request.output = options.output.value_or(StegoOutputName(options.image, options.bmp));
    request.imageMemoryLimit = ImageMemoryLimit(Settings::Current());
    // Refused before the password is asked for, so nobody types it for nothing.
    CheckOutput(*request.output, options.force, {options.image, options.file}, options.password);

    WipedString password;
    ReadPassword(options.password, PasswordPrompt::WithVerify, password);
    WarnIfWeakPassword(password.get(), {options.file, options.image});
    // The key is derived before the interrupt guard starts.
    const StegoKey key = DeriveStegoKey(password.get());
    InterruptGuard interruptible;
    try {
        EmbedResult result;
        {
            ProgressLine line(options.quiet);
            result = EmbedHiddenFile(request, key,
                                     ShowingProgress(line, "Hiding " + options.file.string()));
        }
        // Marked finished once embedding has returned, before its result is printed.
        interruptible.Finished();
        WriteStandardOutput("output: " + EscapeForTerminal(result.output.string()) +
                            "\npixels diff: " + std::to_string(result.pixelsDiff) + "\n");
    } catch (const StegoError& e) {
        // Step::Hiding makes a refused name the user's own file, a usage error.
        Fail(e, Step::Hiding);
    }
}

// The picture is loaded first, then the search runs on the image in memory with the derived key.
void RunFind(const FindOptions& options, CliContext& context) {
    // A missing or unreadable picture is reported before the password is asked for.
    const Image24 image = LoadOrFail(options.image);
    WipedString password;
    ReadPassword(options.password, PasswordPrompt::Once, password);
    const StegoKey key = DeriveStegoKey(password.get());
    InterruptGuard interruptible;
    std::optional<HiddenFile> found;
    {
        ProgressLine line(options.quiet);
        found = SearchHiddenFile(image, key,
                                 ShowingProgress(line, "Searching " + options.image.string()));
    }
    // No hidden file is an outcome, not an exception: the message is printed and only the exit
    // code changes.
    if (!found) {
        PrintError("No hidden file found");
        context.exitCode = kExitFailed;
        return;
    }
    try {
        // A picture given by bare name has an empty parent path, which becomes "." here.
        const fs::path folder = options.folder.value_or(options.image.parent_path());
        const fs::path target = ExtractedFilePath(*found, folder.empty() ? "." : folder);
        // The name comes from whoever made the picture: shown, never obeyed.
        WriteStandardOutput("name: " + EscapeForTerminal(found->name) +
                            "\nsize: " + std::to_string(found->content.size()) +
                            "\nbits: " + std::to_string(found->mode.bits) + "\nscattering: " +
                            (found->mode.scattering ? "on" : "off") + "\n");
        // Without --extract only the description is printed and nothing is written; with it the
        // target is checked first.
        if (options.extract) {
            CheckOutput(target, options.force, {options.image}, options.password);
            // WriteExtractedFile receives the target's folder and the picture, not the target
            // path.
            WriteExtractedFile(*found, target.parent_path(), options.image);
            interruptible.Finished();
            WriteStandardOutput("extracted: " + EscapeForTerminal(target.string()) + "\n");
        }
    } catch (const StegoError& e) {
        // Searching is the default, so a refused name found in the picture is a file error.
        Fail(e);
    }
}

}  // namespace

void RegisterStegoCommands(CLI::App& app, CliContext& context) {
    CLI::App* stego = app.add_subcommand("stego", "Hide an encrypted file in a picture, find it again");
    // A bare "stego" without capacity, hide or find is a usage error.
    stego->require_subcommand(1);

    auto capacity = std::make_shared<CapacityOptions>();
    CLI::App* capacityCommand = stego->add_subcommand(
        "capacity", "Print the picture's width, height and the bytes it can carry");
    capacityCommand->add_option("IMAGE", capacity->image, "Picture")->required();
    AddModeOptions(*capacityCommand, capacity->mode);
    capacityCommand->callback([capacity] { RunCapacity(*capacity); });

    auto hide = std::make_shared<HideOptions>();
    CLI::App* hideCommand = stego->add_subcommand(
        "hide", "Hide FILE in IMAGE, AES-256 encrypted; writes IMAGE's name + _steg.png");
    hideCommand->add_option("IMAGE", hide->image, "Picture to hide the file in")->required();
    hideCommand->add_option("FILE", hide->file, "File to hide")->required();
    AddModeOptions(*hideCommand, hide->mode);
    // Unsigned, so the parser does not accept a negative row.
    hideCommand->add_option("--row", hide->row, "Start row, counted from the bottom line (default 0)");
    hideCommand->add_flag("--bmp", hide->bmp, "Write a BMP instead of a PNG");
    hideCommand->add_option("-o,--output", hide->output, "Result picture")->type_name("OUT");
    hideCommand->add_flag("-f,--force", hide->force, "Replace an existing result");
    AddQuietOption(*hideCommand, hide->quiet);
    AddPasswordOptions(*hideCommand, hide->password);
    hideCommand->callback([hide] { RunHide(*hide); });

    auto find = std::make_shared<FindOptions>();
    CLI::App* findCommand = stego->add_subcommand(
        "find", "Search IMAGE for a file hidden with the password; exit 1 when there is none");
    findCommand->add_option("IMAGE", find->image, "Picture to search")->required();
    findCommand->add_flag("--extract", find->extract, "Write the hidden file");
    findCommand->add_option("-o,--output", find->folder,
                            "Folder to extract into (default: the picture's folder)")
        ->type_name("DIR");
    findCommand->add_flag("-f,--force", find->force, "Replace an existing file when extracting");
    AddQuietOption(*findCommand, find->quiet);
    AddPasswordOptions(*findCommand, find->password);
    // The context is captured by reference, so an empty search sets the exit code the caller
    // returns.
    findCommand->callback([find, &context] { RunFind(*find, context); });
}

}  // namespace lockwarden
