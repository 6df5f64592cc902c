#pragma once

#include "LockwardenVersion.h"

// What every lockwarden-cli command shares: exit codes, error reporting, password reading,
// the rules for output paths and the standard streams. A command group lives in its own file
// and only needs this header and CLI11.

#include "cipher/CipherAlgorithm.h"
#include "cipher/SealedFile.h"
#include "platform/Password.h"
#include "platform/PosixFile.h"
#include "platform/Progress.h"
#include "platform/Secret.h"
#include "platform/Terminal.h"

#include <CLI/CLI.hpp>

#include <cstdint>
#include <initializer_list>
#include <filesystem>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace lockwarden {

// Scripts branch on these, so a code never changes meaning.
enum CliExit : int {
    kExitDone = 0,
    kExitFailed = 1,     // wrong password, wrong algorithm, damaged input
    kExitUsage = 2,      // bad command line, refused password, output in the way
    kExitFileError = 3,  // a file or stream could not be read or written
};

inline constexpr char kCliName[] = "lockwarden-cli";
inline constexpr char kCliVersion[] = "lockwarden-cli " LOCKWARDEN_VERSION;
inline constexpr char kPasswordVariable[] = "LOCKWARDEN_PASSWORD";

// A refusal or failure already worded for the user; main() prints it and exits with Code().
class CliError : public std::runtime_error {
public:
    CliError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
    int Code() const { return code_; }

private:
    int code_;
};

// Handed to every Register...Commands function. Commands report a failure by throwing; one that
// carries on after a partial failure (a batch over many files) leaves its code here instead.
struct CliContext {
    int exitCode = kExitDone;
};

// "lockwarden-cli: <message>" on standard error, through EscapeForTerminal: a file name
// holding a line break or an escape sequence must not print a line of its own or drive the
// terminal.
void PrintError(std::string_view message);

// Where a command finds its password. No option carries the password itself: every user of
// the machine can read a process's arguments.
struct PasswordSource {
    std::optional<std::filesystem::path> file;
    // Off for a second password of the same command (a new master password): the variable
    // holds the first one.
    bool fromEnvironment = true;
    const char* prompt = "Password: ";
};

// Adds --password-file to the command.
void AddPasswordOptions(CLI::App& command, PasswordSource& source);

enum class PasswordPrompt { Once, WithVerify };

// The cipher choice every encrypting or decrypting command offers: -a/--algorithm,
// --double-size and the password options.
struct CipherOptions {
    std::string algorithm = "aes";
    bool doubleSize = false;
    PasswordSource password;
};
void AddCipherOptions(CLI::App& command, CipherOptions& options);
CipherAlgorithm ChosenAlgorithm(const CipherOptions& options);

// --sealed and the cost of its key derivation (--kdf-memory, --kdf-passes; only with --sealed).
struct SealedOptions {
    bool sealed = false;
    std::uint32_t memoryMiB = 256;
    std::uint32_t passes = 3;
};
void AddSealedOptions(CLI::App& command, SealedOptions& options);
SealedParameters ChosenSealedParameters(const SealedOptions& options);

// The note, on standard error, that -a/--algorithm and --double-size were given to a command
// working on sealed files, where they do not apply. Prints nothing when neither was given.
void NoteCipherOptionsUnused(const CLI::App& command);

// --password-file, else LOCKWARDEN_PASSWORD, else the terminal without echo (asking twice for
// WithVerify). Refuses fewer than 5 characters and keeps the first 55, the part the key
// derivation has always seen. Throws CliError (usage) or FileError.
void ReadPassword(const PasswordSource& source, PasswordPrompt prompt, WipedString& password);

// A chosen password that is easily guessed gets one line on standard error,
// "lockwarden-cli: warning: weak password: <why>", and the command goes on: nothing accepted
// before is refused. Not progress, so --quiet keeps it. `files` are the files the password
// protects: their names are guessed with.
void WarnIfWeakPassword(std::string_view password,
                        std::initializer_list<std::filesystem::path> files = {});

// IN + ".lwd".
std::filesystem::path EncryptedOutputName(const std::filesystem::path& input);

// IN without its trailing ".lwd", or IN with ".decrypted" added (DecryptedFileName).
std::filesystem::path DecryptedOutputName(const std::filesystem::path& input);

// Replacing a file is only done when asked for, and only a regular file is ever replaced.
// Throws CliError (usage).
void RefuseExistingOutput(const std::filesystem::path& output, bool force);

// What can be refused about an output before the password is asked for, so that nobody types
// it for nothing: an output that is one of `inputs` or the password file under any name
// (FileError, exit 3), an output in a folder that does not exist (exit 3; no folder is ever
// made for it), then RefuseExistingOutput.
void CheckOutput(const std::filesystem::path& output, bool force,
                 std::initializer_list<std::filesystem::path> inputs,
                 const PasswordSource& password);

// A folder a command reads from or stores into: exit 3 when it is not there, 2 when the path
// names something else. `what` names it in the message ("key folder").
void RequireFolder(const std::filesystem::path& folder, const std::string& what);

// A file a command reads whole: RequireRegularFile (platform/PosixFile.h), FileError (exit 3)
// "<missing>: FILE" when it is not there, "FILE is not a regular file" for a folder, a FIFO
// or a device.

// Interrupt handling (InterruptGuard, ThrowIfInterrupted) is shared with the self-decrypting
// program: see platform/Terminal.h.
using CliInterrupted = Interrupted;

// A progress callback that only calls ThrowIfInterrupted(): handed to the engine's streaming
// operations so that Ctrl-C stops them at the next chunk.
ProgressCallback InterruptCheck();

// Questions go to the terminal itself, not the standard streams: a script's pipe can never
// answer yes by accident, and the output stays clean. Opening it fails with a usage error
// that names `withoutTerminal` (e.g. "use --yes to wipe without asking").
class ConfirmationTerminal {
public:
    explicit ConfirmationTerminal(const std::string& withoutTerminal);
    ~ConfirmationTerminal();
    ConfirmationTerminal(const ConfirmationTerminal&) = delete;
    ConfirmationTerminal& operator=(const ConfirmationTerminal&) = delete;

    // Only an explicit yes counts; an empty line or the end of input is a no.
    bool Confirm(const std::string& question);

private:
    int fd_ = -1;
};

// Messages are held whole in memory (a few copies of them, while encrypting): input past this
// limit is refused rather than letting `decrypt-message < /dev/zero` grow without bound.
inline constexpr std::uint64_t kMessageLimitMiB = 64;
inline constexpr std::uint64_t kMessageLimitMaxMiB = std::uint64_t{1} << 20;

// Both throw FileError naming the stream when the system call fails. Reading refuses (CliError,
// usage, with `refusal` or a text naming the limit) input longer than `limit` bytes before
// holding more than that.
void ReadStandardInput(std::string& data,
                       std::uint64_t limit = std::numeric_limits<std::uint64_t>::max(),
                       const std::string& refusal = {});
void WriteStandardOutput(std::string_view data);

// Whether standard output is a terminal.
bool StandardOutputIsTerminal();

// What text from outside does when standard output is not a terminal.
enum class IntoFiles {
    AsStored,  // byte for byte: a script or a file gets what was stored (a forum, the entries)
    Escaped,   // escaped there too: a stream of one-line records (the chat), where a line break
               // inside one record would forge the next
};

// The one way text that came from a peer or a database (a chat line, a forum, a password
// entry's fields) reaches standard output. On a terminal it is escaped as names are
// (EscapeForTerminal with `lineBreaks`): it cannot move the cursor, retitle the window, turn
// a line around or start a line that looks like another user's.
std::string ForStandardOutput(std::string_view text, LineBreaks lineBreaks,
                              IntoFiles intoFiles = IntoFiles::AsStored);

// The message commands' refusal of a message past `limitMiB`.
std::string MessageLimitRefusal(std::uint64_t limitMiB);

// The hexadecimal digits of an encrypted text on standard input, everything else (line breaks
// and spaces a mail program added) dropped as it is read. Refuses more than `digitLimit`
// digits, or more than twice as many bytes in all, with `refusal`.
void ReadHexDigitsFromStandardInput(std::string& digits, std::uint64_t digitLimit,
                                    const std::string& refusal);

}  // namespace lockwarden
