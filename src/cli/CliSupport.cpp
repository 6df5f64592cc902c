/*
 * Shared helpers for the command-line commands. They get a password from a file, the environment
 * or a silent terminal, check an output path before any work starts, read standard input within a
 * limit while wiping what they drop, write standard output in full, ask yes/no questions on the
 * controlling terminal and register the common cipher and sealed-format options. The cipher
 * commands call CheckOutput before ReadPassword, so nobody types a password for an output that
 * will be refused. Refusals throw CliError with kExitUsage or kExitFileError, and failed reads or
 * writes of the standard streams throw FileError.
 */
#include "cli/CliSupport.h"

#include "cipher/CipherTexts.h"
#include "jobs/FileJob.h"
#include "platform/AtomicFile.h"
#include "platform/FileError.h"
#include "platform/Password.h"
#include "platform/PosixFile.h"
#include "platform/Terminal.h"
#include "platform/Utf8.h"
#include "quality/PasswordQuality.h"

#include <cryptopp/misc.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <initializer_list>
#include <iostream>
#include <optional>
#include <unistd.h>
#include <vector>

namespace lockwarden {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kEncryptedExtension = ".lwd";

// The second copy is read only when the prompt asks for one.
void ReadPasswordFromTerminal(PasswordPrompt prompt, const char* question,
                              WipedString& password, std::optional<WipedString>& verify) {
    // Held in an optional so that a failure to open the terminal can be caught apart from failures
    // while asking.
    std::optional<SilentTerminal> terminal;
    try {
        terminal.emplace();
    } catch (const NoTerminal&) {
        throw CliError(kExitUsage,
                       std::string("no password given and no terminal to ask for one: use "
                                   "--password-file FILE or set ") +
                           kPasswordVariable);
    }
    terminal->Ask(question, password.get());
    if (prompt == PasswordPrompt::WithVerify) {
        // Only a WithVerify prompt fills `verify`; ReadPassword passes it on to CheckPassword only
        // when it is set, so a password from a file or the environment is never asked twice.
        terminal->Ask("Verify: ", verify.emplace().get());
    }
}

}  // namespace

// The message is escaped so that a file name or other outside text inside it cannot send control
// sequences to the terminal.
void PrintError(std::string_view message) {
    std::cerr << kCliName << ": " << EscapeForTerminal(message) << std::endl;
}

void WarnIfWeakPassword(std::string_view password,
                        std::initializer_list<std::filesystem::path> files) {
    // Words taken from each named file are passed as context to the estimate; a weak password only
    // prints a warning and never stops the command.
    std::vector<std::string> context;
    for (const std::filesystem::path& file : files) {
        for (std::string& word : PasswordContextOfFile(file)) context.push_back(std::move(word));
    }
    const PasswordQuality quality = EstimatePasswordQuality(password, context);
    if (quality.Weak()) PrintError("warning: weak password: " + quality.weakness);
}

void AddPasswordOptions(CLI::App& command, PasswordSource& source) {
    command.add_option("--password-file", source.file,
                       "Read the password from the first line of FILE")
        ->type_name("FILE");
}

void ReadPassword(const PasswordSource& source, PasswordPrompt prompt, WipedString& password) {
    WipedString typed;
    std::optional<WipedString> verify;
    // The order of precedence is a password file, then the environment variable (only when
    // `fromEnvironment` is set), then the terminal.
    if (source.file) {
        ReadPasswordFile(*source.file, typed.get());
    } else if (char* variable = source.fromEnvironment ? std::getenv(kPasswordVariable)
                                                       : nullptr) {
        // Capacity is reserved before the copy so that the assignment needs no reallocation.
        typed.get().reserve(std::strlen(variable) + 1);
        typed.get() = variable;
        // Read once; child processes and /proc/<pid>/environ need not see it any longer.
        CryptoPP::SecureWipeBuffer(reinterpret_cast<CryptoPP::byte*>(variable),
                                   std::strlen(variable));
        ::unsetenv(kPasswordVariable);
    } else {
        ReadPasswordFromTerminal(prompt, source.prompt, typed, verify);
    }
    PasswordRule rule{.wording = VerifyWording::Terminal};
    if (verify) rule.verify = verify->get();
    if (const auto refusal = CheckPassword(typed.get(), rule)) {
        throw CliError(kExitUsage, refusal->text);
    }
    // The check runs on the whole typed text, but only the first kPasswordUsedCharacters
    // characters are kept as the password.
    password.get() = FirstCharacters(typed.get(), kPasswordUsedCharacters);
}

fs::path EncryptedOutputName(const fs::path& input) {
    // The extension is appended to the full name, so "notes.txt" becomes "notes.txt.lwd".
    return fs::path(input.native() + std::string(kEncryptedExtension));
}

fs::path DecryptedOutputName(const fs::path& input) { return DecryptedFileName(input); }

void RefuseExistingOutput(const fs::path& output, bool force) {
    std::error_code ec;
    // symlink_status does not follow links, so a link at the output path counts as existing and
    // not regular and is refused even with --force.
    const fs::file_status status = fs::symlink_status(output, ec);
    if (!fs::exists(status)) return;
    // --force means "replace my old result", never "write through a device or a link".
    if (!fs::is_regular_file(status)) {
        throw CliError(kExitUsage, output.string() +
                                       " exists and is not a regular file, so it is not replaced");
    }
    if (!force) {
        throw CliError(kExitUsage,
                       output.string() + " already exists: use --force to replace it");
    }
}

void CheckOutput(const fs::path& output, bool force, std::initializer_list<fs::path> inputs,
                 const PasswordSource& password) {
    // Every input is checked, and the key file too when the caller passes it, so the output can
    // never overwrite a file the command still has to read.
    for (const fs::path& input : inputs) RefuseOutputOverInput(input, output);
    // The password file too: replacing it would take the only note of the password.
    if (password.file) RefuseOutputOverInput(*password.file, output);
    // A bare name such as "out.lwd" has an empty parent, so the current folder "." is the one that
    // must exist.
    const fs::path folder = output.parent_path().empty() ? fs::path(".") : output.parent_path();
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        throw CliError(kExitFileError, "cannot write " + output.string() + ": the folder " +
                                           folder.string() + " does not exist");
    }
    RefuseExistingOutput(output, force);
}

void RequireFolder(const fs::path& folder, const std::string& what) {
    std::error_code ec;
    // fs::status follows links, so a link to a folder is accepted; a missing path is a file error
    // and anything else that is not a folder is a usage error.
    const fs::file_status status = fs::status(folder, ec);
    if (!fs::exists(status)) {
        throw CliError(kExitFileError, what + " not found: " + folder.string());
    }
    if (!fs::is_directory(status)) {
        throw CliError(kExitUsage, folder.string() + " is not a folder");
    }
}

ProgressCallback InterruptCheck() {
    // Both byte counts are ignored; each progress report is just a point where a stop signal can
    // end the job.
    return [](std::uint64_t, std::uint64_t) { ThrowIfInterrupted(); };
}

namespace {

// Reads standard input to its end, handing each piece read to `take`, which returns false to
// refuse the input. The buffer may hold a plaintext: it is wiped on every way out.
template <typename Take>
void ReadStandardInputPieces(std::string& data, Take take) {
    // The 64 KiB buffer is allocated once and reused for every read.
    std::string buffer(65536, '\0');
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            WipeString(buffer);
            // On failure the collected data is wiped as well; after a normal end it is kept for
            // the caller and only the buffer is wiped.
            WipeString(data);
            throw FileError("cannot read standard input", error);
        }
        // A read of zero bytes is the end of input.
        if (n == 0) break;
        try {
            take(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
        } catch (...) {
            WipeString(buffer);
            WipeString(data);
            throw;
        }
    }
    WipeString(buffer);
}

}  // namespace

void ReadStandardInput(std::string& data, std::uint64_t limit, const std::string& refusal) {
    ReadStandardInputPieces(data, [&](std::string_view piece) {
        // The check runs before appending, so input of exactly `limit` bytes passes: with a 64 MiB
        // limit, 67108864 bytes are accepted and one byte more is refused.
        if (data.size() + piece.size() > limit) {
            // An empty refusal text falls back to a message that states the limit in bytes.
            throw CliError(kExitUsage, !refusal.empty()
                                           ? refusal
                                           : "standard input is larger than the limit of " +
                                                 std::to_string(limit) + " bytes");
        }
        ReserveWiping(data, data.size() + piece.size());  // the message may be a plaintext
        data.append(piece);
    });
}

std::string MessageLimitRefusal(std::uint64_t limitMiB) {
    return "standard input is larger than the limit of " + std::to_string(limitMiB) +
           " MiB for a message (see --max-input)";
}

void ReadHexDigitsFromStandardInput(std::string& digits, std::uint64_t digitLimit,
                                    const std::string& refusal) {
    // Counts every byte read, non-hex ones included, so whitespace or other padding cannot make
    // the read go on without end.
    std::uint64_t total = 0;
    ReadStandardInputPieces(digits, [&](std::string_view piece) {
        total += piece.size();
        for (const char c : piece) {
            if (std::isxdigit(static_cast<unsigned char>(c))) digits.push_back(c);
        }
        // Both checks run after the whole piece is taken. With digitLimit 1000, 1001 hex digits
        // are refused, and so are 900 digits spread over 2100 bytes.
        if (digits.size() > digitLimit || total > 2 * digitLimit) {
            throw CliError(kExitUsage, refusal);
        }
    });
}

bool StandardOutputIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

std::string ForStandardOutput(std::string_view text, LineBreaks lineBreaks, IntoFiles intoFiles) {
    // Output redirected to a file or pipe keeps its exact bytes only when the caller asks for
    // AsStored; a terminal always gets the escaped text.
    if (intoFiles == IntoFiles::AsStored && !StandardOutputIsTerminal()) return std::string(text);
    return EscapeForTerminal(text, lineBreaks);
}

void WriteStandardOutput(std::string_view data) {
    // A full disk or a closed pipe must not look like success to the script reading us.
    std::cout.flush();
    // A write may take only part of the data; the loop drops what was written and retries after
    // EINTR until nothing is left.
    while (!data.empty()) {
        const ssize_t n = ::write(STDOUT_FILENO, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            throw FileError("cannot write standard output", errno);
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

namespace {

std::vector<std::string> AlgorithmNames() {
    std::vector<std::string> names;
    // The names follow the algorithm indexes from 0 to kCipherAlgorithmCount minus one and feed
    // the --algorithm option's IsMember check.
    for (int i = 0; i < kCipherAlgorithmCount; ++i) {
        names.emplace_back(GetCipherInfo(*CipherAlgorithmFromIndex(i)).shortName);
    }
    return names;
}

}  // namespace

ConfirmationTerminal::ConfirmationTerminal(const std::string& withoutTerminal)
    : fd_(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC)) {
    if (fd_ < 0) {
        throw CliError(kExitUsage, "no terminal to ask: " + withoutTerminal);
    }
}

ConfirmationTerminal::~ConfirmationTerminal() { ::close(fd_); }

bool ConfirmationTerminal::Confirm(const std::string& question) {
    const std::string shown = EscapeForTerminal(question);
    // If the question cannot be written, the answer counts as no.
    if (!WriteAll(fd_, shown.data(), shown.size())) return false;
    std::string answer;
    char c = 0;
    for (;;) {
        const ssize_t n = ::read(fd_, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        // The answer ends at a newline, at the end of input or on a read error, and whatever was
        // read so far is used.
        if (n <= 0 || c == '\n') break;
        answer.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    // All whitespace is removed, not just the ends, so " Y e s " is taken as yes.
    std::erase_if(answer, [](unsigned char ch) { return std::isspace(ch); });
    return answer == "y" || answer == "yes";
}

void AddCipherOptions(CLI::App& command, CipherOptions& options) {
    command.add_option("-a,--algorithm", options.algorithm, "Cipher (default aes)")
        ->check(CLI::IsMember(AlgorithmNames()))
        ->type_name("NAME");
    command.add_flag("--double-size", options.doubleSize,
                     "Long key: 256-bit AES, Serpent, TwoFish; 448-bit BlowFish (no effect on 3des)");
    AddPasswordOptions(command, options.password);
}

void AddSealedOptions(CLI::App& command, SealedOptions& options) {
    CLI::Option* sealed = command.add_flag(
        "--sealed", options.sealed,
        "Sealed format: detects any change to the file, Argon2id key derivation (the algorithm "
        "and key size options do not apply)");
    command
        .add_option("--kdf-memory", options.memoryMiB,
                    "Memory of the sealed key derivation in MiB (default 256; readers need as much)")
        ->type_name("MIB")
        ->check(CLI::Range(kSealedMemLimitMinKiB / 1024, kSealedMemLimitMaxKiB / 1024))
        ->needs(sealed);
    command
        .add_option("--kdf-passes", options.passes,
                    "Passes of the sealed key derivation over its memory (default 3)")
        ->type_name("N")
        ->check(CLI::Range(kSealedOpsLimitMin, kSealedOpsLimitMax))
        ->needs(sealed);
}

SealedParameters ChosenSealedParameters(const SealedOptions& options) {
    // Converts MiB back to KiB: 256 MiB becomes 262144 KiB.
    return SealedParameters{options.passes, options.memoryMiB * 1024};
}

void NoteCipherOptionsUnused(const CLI::App& command) {
    // The no-throw lookups return null for commands that lack these options, so the note is
    // printed only when one of them was actually given.
    const CLI::Option* algorithm = command.get_option_no_throw("--algorithm");
    const CLI::Option* doubleSize = command.get_option_no_throw("--double-size");
    if ((algorithm && algorithm->count() > 0) || (doubleSize && doubleSize->count() > 0)) {
        PrintError("note: --algorithm and --double-size do not apply to sealed files");
    }
}

CipherAlgorithm ChosenAlgorithm(const CipherOptions& options) {
    // The option's check already refused anything else.
    return *CipherAlgorithmFromName(options.algorithm);
}

}  // namespace lockwarden
