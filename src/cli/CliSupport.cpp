#include "cli/CliSupport.h"

#include "cipher/CipherTexts.h"
#include "platform/FileError.h"
#include "platform/Password.h"
#include "platform/PosixFile.h"
#include "platform/Terminal.h"
#include "platform/Utf8.h"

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
        terminal->Ask("Verify: ", verify.emplace().get());
    }
}

bool EndsWithEncryptedExtension(const std::string& name) {
    if (name.size() <= kEncryptedExtension.size()) return false;
    // Compared on a lower-case copy: "NOTES.LWD" came from the same program.
    std::string tail = name.substr(name.size() - kEncryptedExtension.size());
    std::transform(tail.begin(), tail.end(), tail.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return tail == kEncryptedExtension;
}

}  // namespace

std::string EscapeControls(std::string_view text, bool keepLineBreaks) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 0x20 && byte != 0x7F) || (keepLineBreaks && c == '\n')) {
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else {
            static const char digits[] = "0123456789abcdef";
            out += "\\x";
            out += digits[byte >> 4];
            out += digits[byte & 15];
        }
    }
    return out;
}

void PrintError(std::string_view message) {
    std::cerr << kCliName << ": " << EscapeControls(message) << std::endl;
}

void AddPasswordOptions(CLI::App& command, PasswordSource& source) {
    command.add_option("--password-file", source.file,
                       "Read the password from the first line of FILE")
        ->type_name("FILE");
}

void ReadPassword(const PasswordSource& source, PasswordPrompt prompt, WipedString& password) {
    WipedString typed;
    std::optional<WipedString> verify;
    if (source.file) {
        ReadPasswordFile(*source.file, typed.get());
    } else if (char* variable = source.fromEnvironment ? std::getenv(kPasswordVariable)
                                                       : nullptr) {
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
    password.get() = FirstCharacters(typed.get(), kPasswordUsedCharacters);
}

fs::path EncryptedOutputName(const fs::path& input) {
    return fs::path(input.native() + std::string(kEncryptedExtension));
}

fs::path DecryptedOutputName(const fs::path& input) {
    const std::string name = input.filename().native();
    if (!EndsWithEncryptedExtension(name)) {
        throw CliError(kExitUsage, input.string() +
                                       " does not end with .lwd: name the decrypted file with -o");
    }
    return input.parent_path() / name.substr(0, name.size() - kEncryptedExtension.size());
}

void RefuseExistingOutput(const fs::path& output, bool force) {
    std::error_code ec;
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

void RefuseOutputOverInput(const fs::path& input, const fs::path& output) {
    std::error_code ec;
    if (fs::exists(output, ec) && fs::equivalent(input, output, ec)) {
        // The same code as the engine's own refusal in encrypt and decrypt.
        throw CliError(kExitFileError, "the output file is the input file: " + output.string());
    }
}

ProgressCallback InterruptCheck() {
    return [](std::uint64_t, std::uint64_t) { ThrowIfInterrupted(); };
}

void ReadStandardInput(std::string& data, std::uint64_t limit) {
    std::string buffer(65536, '\0');  // may hold a plaintext message: wiped on the way out
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            WipeString(buffer);
            WipeString(data);
            throw FileError("cannot read standard input", error);
        }
        if (n == 0) break;
        const auto length = static_cast<std::size_t>(n);
        if (data.size() + length > limit) {
            WipeString(buffer);
            WipeString(data);
            throw CliError(kExitUsage, "standard input is larger than the limit of " +
                                           std::to_string(limit >> 20) +
                                           " MiB for a message (see --max-input)");
        }
        ReserveWiping(data, data.size() + length);  // the message may be a plaintext
        data.append(buffer.data(), length);
    }
    WipeString(buffer);
}

void WriteStandardOutput(std::string_view data) {
    // A full disk or a closed pipe must not look like success to the script reading us.
    std::cout.flush();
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
    const std::string shown = EscapeControls(question);
    if (!WriteAll(fd_, shown.data(), shown.size())) return false;
    std::string answer;
    char c = 0;
    for (;;) {
        const ssize_t n = ::read(fd_, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || c == '\n') break;
        answer.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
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

CipherAlgorithm ChosenAlgorithm(const CipherOptions& options) {
    // The option's check already refused anything else.
    return *CipherAlgorithmFromName(options.algorithm);
}

}  // namespace lockwarden
