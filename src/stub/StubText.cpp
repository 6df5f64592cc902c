#include "stub/StubText.h"

#include "cipher/AppendedFile.h"
#include "cipher/CipherTexts.h"
#include "jobs/SelfDecrypt.h"
#include "platform/FileError.h"
#include "platform/Secret.h"
#include "platform/Terminal.h"

#include <cstdio>
#include <string_view>
#include <unistd.h>

namespace lockwarden {
namespace {

// The texts are worded for message boxes, with "\r\n" line breaks; a terminal wants "\n" and
// every line ended, so that a script reading lines sees the last one too.
void PrintLines(std::FILE* stream, std::string text) {
    for (std::size_t at = text.find('\r'); at != std::string::npos; at = text.find('\r', at)) {
        text.erase(at, 1);
    }
    if (text.empty() || text.back() != '\n') text.push_back('\n');
    std::fputs(text.c_str(), stream);
    std::fflush(stream);
}

// False with a message printed when no password could be had.
bool ReadStubPassword(const StubOptions& options, std::string& password) {
    if (options.passwordFile) {
        ReadPasswordFile(*options.passwordFile, password);
        return true;
    }
    if (::isatty(STDIN_FILENO)) {
        try {
            SilentTerminal terminal;
            terminal.Ask("Password: ", password);
            return true;
        } catch (const NoTerminal&) {
            // Standard input is a terminal that is not ours to switch echo off on: read it as
            // a stream below rather than refuse.
        }
    }
    if (!ReadLine(STDIN_FILENO, password)) {
        PrintLines(stderr, "Cannot read the password from standard input");
        return false;
    }
    return true;
}

}  // namespace

StubOptions ParseStubArguments(const std::vector<std::string>& arguments) {
    StubOptions options;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view argument = arguments[i];
        if (argument == "-h" || argument == "--help") {
            options.help = true;
        } else if (argument == "--text") {
            options.text = true;
        } else if (argument == "--force") {
            options.force = true;
        } else if (argument == "--password-file") {
            if (i + 1 == arguments.size()) {
                options.error = "--password-file needs a file name";
                return options;
            }
            options.passwordFile = arguments[++i];
        } else if (argument.starts_with("--password-file=")) {
            options.passwordFile = std::string(argument.substr(argument.find('=') + 1));
        } else {
            options.error = "unknown argument: " + std::string(argument);
            return options;
        }
    }
    // A password from a file is for scripts: no window to wait for a click.
    if (options.passwordFile) options.text = true;
    return options;
}

std::string StubUsage(const std::string& program) {
    return "Usage: " + program +
           " [--text] [--password-file FILE] [--force]\n"
           "Decrypts the file this program carries and writes it into the folder that holds the\n"
           "program. A file of the same name there is replaced only with --force (the window\n"
           "asks first).\n"
           "\n"
           "Without a display, or with --text, it works on the terminal: the password is typed\n"
           "without echo, or read from standard input when that is not a terminal.\n"
           "\n"
           "  --text                use the terminal even when a window could open\n"
           "  --force               replace a file of the decrypted file's name\n"
           "  --password-file FILE  read the password from the first line of FILE\n"
           "  -h, --help            show this text\n"
           "\n"
           "Exit status: 0 decrypted, 1 no content, wrong password or changed content, 2 bad\n"
           "command line, password length or a file in the way without --force, 3 a file could\n"
           "not be read or written.\n";
}

int RunStubText(const std::filesystem::path& ownExecutable, const StubOptions& options) {
    if (!HasAppendedFile(ownExecutable)) {
        PrintLines(stderr, "No content");
        return kStubFailed;
    }
    // Refused before the password is asked for, so that nobody types it for nothing.
    if (const auto output = CarriedFileOutput(ownExecutable); output && !options.force) {
        if (ReplaceQuestion(*output)) {
            PrintLines(stderr, EscapeForTerminal(output->string()) +
                                   " already exists: use --force to replace it");
            return kStubUsage;
        }
    }
    WipedString typed;
    try {
        if (!ReadStubPassword(options, typed.get())) return kStubUsage;
    } catch (const FileError& e) {
        PrintLines(stderr, std::string(e.what()) + ": " + e.Reason());
        return kStubFileError;
    }

    auto prepared = PrepareCarriedFile(ownExecutable, typed.get());
    if (!prepared.job) {
        PrintLines(stderr, prepared.refusal->text);
        return prepared.refusal->title == "Password length" ? kStubUsage : kStubFailed;
    }
    FileJobOutcome outcome;
    {
        // An interrupt unwinds the decryption so that no half-written file stays behind; the
        // guard then ends the program by the signal.
        InterruptGuard interruptible;
        FileJobEvents events;
        events.progress = [](std::uint64_t, std::uint64_t) { ThrowIfInterrupted(); };
        // Standard output is the result alone, for scripts; the failure is told below.
        events.libraryText = [](const std::exception&) {};
        try {
            outcome = RunCarriedFile(*prepared.job, events);
        } catch (const Interrupted&) {
            // The guard ends the program by the signal on the way out of this scope.
            return kStubFailed;
        }
    }
    if (outcome.errorBox) PrintLines(stderr, outcome.errorBox->text);
    if (!outcome.succeeded) {
        PrintLines(stderr, outcome.resultLine);
        // A wrong password and a changed payload are about the data; anything else is a file
        // that could not be read or written.
        const bool dataRejected =
            outcome.errorBox && (outcome.errorBox->text == kWrongPasswordOrDamaged ||
                                 outcome.errorBox->text == kWrongPassword ||
                                 outcome.errorBox->text == kFileChangedOrDamaged);
        return dataRejected ? kStubFailed : kStubFileError;
    }
    PrintLines(stdout, outcome.resultLine);
    return kStubDone;
}

}  // namespace lockwarden
