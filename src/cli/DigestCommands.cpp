// hash, hash-message, rng, brainwallet: the main window's digest and generator buttons for
// scripts. Each prints what the window would put into "Output", byte for byte with its CR LF,
// and ends it with a line feed when it does not already end a line.

#include "cli/CliCommands.h"
#include "cli/CliSupport.h"
#include "cli/ProgressLine.h"
#include "digest/Brainwallet.h"
#include "digest/DigestReport.h"
#include "digest/RandomNumbers.h"
#include "platform/FileError.h"

#include <cerrno>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace lockwarden {
namespace {

void PrintResult(const std::string& text) {
    if (text.empty() || text.back() == '\n') {
        WriteStandardOutput(text);
    } else {
        WriteStandardOutput(text + "\n");
    }
}

// Standard input through the digests as it arrives, so a stream of any size hashes in the
// same little memory as a file.
std::string HashStandardInput(ProgressLine* line = nullptr) {
    DigestSet digests(DigestSet::DefaultLanes());
    std::uint64_t done = 0;
    for (;;) {
        const std::span<unsigned char> buffer = digests.NextBuffer();
        const ssize_t n = ::read(STDIN_FILENO, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            throw FileError("cannot read standard input", errno);
        }
        if (n == 0) break;
        digests.Commit(static_cast<std::size_t>(n));
        done += static_cast<std::uint64_t>(n);
        if (line) line->ShowBytes("Hashing standard input", done, 0);
    }
    return DigestReport("HASH Message:\r\n\r\n", digests.Finish());
}

// One report per file in the order given; a file that cannot be read is named on standard
// error and the others still get theirs.
struct HashOptions {
    std::vector<std::string> files;
    bool quiet = false;
};

void RunHash(const HashOptions& options, CliContext& context) {
    ProgressLine line(options.quiet);
    bool stdinUsed = false;
    for (const std::string& file : options.files) {
        if (file == "-") {
            if (stdinUsed) throw CliError(kExitUsage, "standard input (-) can be hashed only once");
            stdinUsed = true;
            std::string report = HashStandardInput(&line);
            line.Clear();
            PrintResult(report);
            continue;
        }
        std::string report;
        try {
            // The name is part of the report: one holding a line break must not forge one.
            report = HashFile(file, EscapeForTerminal(file),
                              [&line, what = "Hashing " + file](
                                  std::uint64_t done, std::uint64_t total) {
                                  line.ShowBytes(what, done, total);
                              });
        } catch (const FileError& e) {
            line.Clear();
            PrintError("cannot hash " + file + ": " + HashFailureReason(e.SystemError()));
            context.exitCode = kExitFileError;
            continue;
        }
        line.Clear();
        PrintResult(report);
    }
}

// MIN,MAX and nothing else. The window reads its box leniently, as it always has ("1,100,7"
// is 1 to 100, "1.5,3" is 1 to 3); a script that typed that made a mistake to be told about.
bool IsPlainRange(std::string_view range) {
    const std::size_t comma = range.find(',');
    const auto digits = [](std::string_view text) {
        return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
    };
    return comma != std::string_view::npos && digits(range.substr(0, comma)) &&
           digits(range.substr(comma + 1));
}

// A refused range gets the window's help text, as it stands, on standard error.
void RunRng(const std::string& range, CliContext& context) {
    const auto numbers =
        IsPlainRange(range) ? GenerateRandomNumbers(range) : std::optional<std::string>();
    if (!numbers) {
        std::cerr << kRngHelp << '\n';
        context.exitCode = kExitUsage;
        return;
    }
    PrintResult(*numbers);
}

struct BrainwalletOptions {
    bool variant = false;
    bool random = false;
};

void RunBrainwallet(const BrainwalletOptions& options) {
    if (options.random) {
        PrintResult(GenerateBrainwallet("", false));
        return;
    }
    WipedString phrase;
    // A pass phrase is a line or a paragraph; a megabyte is a pipe opened on the wrong thing.
    ReadStandardInput(phrase.get(), std::uint64_t{1} << 20);
    // The window makes a random key from an empty box; from a script an empty pipe is far
    // more likely a mistake than a wish for a key nobody can derive again.
    if (phrase.get().empty()) {
        throw CliError(kExitUsage,
                       "no pass phrase on standard input (use --random for a random key)");
    }
    try {
        PrintResult(GenerateBrainwallet(phrase.get(), options.variant));
    } catch (const InvalidBitcoinKey& e) {
        throw CliError(kExitFailed, e.what());
    }
}

}  // namespace

void RegisterDigestCommands(CLI::App& app, CliContext& context) {
    auto hashOptions = std::make_shared<HashOptions>();
    CLI::App* hash = app.add_subcommand(
        "hash", "Print the SHA-256, SHA-512, SHA-1, RIPEMD-160, MD5, MD4 and CRC-32 report of "
                "each FILE (- for standard input, reported as a message)");
    hash->add_option("FILE", hashOptions->files, "Files to hash")->required();
    AddQuietOption(*hash, hashOptions->quiet);
    hash->callback([hashOptions, &context] { RunHash(*hashOptions, context); });

    CLI::App* message = app.add_subcommand(
        "hash-message", "Print the seven-digest report of standard input, every byte as given");
    message->callback([] { PrintResult(HashStandardInput()); });

    auto range = std::make_shared<std::string>();
    CLI::App* rng = app.add_subcommand(
        "rng", "Print 100 random whole numbers from RANGE (MIN,MAX) and how many fell in its upper "
               "half (0 <= MIN < MAX <= 1000000000)");
    rng->add_option("RANGE", *range, "MIN,MAX as one argument, for example 1,100")->required();
    rng->callback([range, &context] { RunRng(*range, context); });

    auto options = std::make_shared<BrainwalletOptions>();
    CLI::App* wallet = app.add_subcommand(
        "brainwallet", "Print the Bitcoin private key (WIF) and address of the pass phrase on "
                       "standard input, every byte as given, or of a random key");
    CLI::Option* variant = wallet->add_flag(
        "--variant", options->variant, "The Lockwarden variant of the derivation");
    wallet->add_flag("--random", options->random, "A random key; standard input is not read")
        ->excludes(variant);
    wallet->callback([options] { RunBrainwallet(*options); });
}

}  // namespace lockwarden
