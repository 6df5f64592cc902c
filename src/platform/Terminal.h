#pragma once

// The terminal as the command-line tool and the self-decrypting program's text mode use it: a
// password typed without echo, and signal handlers that put things back on the way out.

#include "platform/Progress.h"

#include <cryptopp/misc.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <signal.h>
#include <termios.h>

namespace lockwarden {

// Makes room for `capacity` bytes in a string that holds a secret. The string moves to a new
// block of at least twice its old capacity and the old block is wiped before it is freed: a
// reallocation by the string itself would leave a copy behind in freed memory. (A template so
// that a test can watch the old block being freed through its own allocator.)
template <typename String>
void ReserveWiping(String& secret, std::size_t capacity) {
    if (capacity <= secret.capacity()) return;
    String larger(secret.get_allocator());
    larger.reserve(std::max(capacity, 2 * secret.capacity()));
    larger.assign(secret);
    CryptoPP::SecureWipeBuffer(reinterpret_cast<CryptoPP::byte*>(secret.data()), secret.size());
    secret.swap(larger);
}

// One line, without its "\n" or "\r\n", read a byte at a time so that nothing past it is taken
// from a pipe or a terminal. False, with errno set, when reading fails. The line may be a
// password: growing it never leaves an unwiped copy in freed memory.
bool ReadLine(int fd, std::string& line);

// Puts a handler on each of the signals for the object's lifetime. A signal that whoever
// started us set to be ignored (nohup, a background job) stays ignored.
class CaughtSignals {
public:
    CaughtSignals(std::initializer_list<int> signals, void (*handler)(int));
    ~CaughtSignals();
    CaughtSignals(const CaughtSignals&) = delete;
    CaughtSignals& operator=(const CaughtSignals&) = delete;

private:
    std::vector<std::pair<int, struct sigaction>> previous_;
};

// The first line of `path`, without its line break, appended to `password`. Throws FileError
// ("cannot read the password file ...") when the file cannot be read.
void ReadPasswordFile(const std::filesystem::path& path, std::string& password);

// Thrown by ThrowIfInterrupted() to unwind a long operation, so that the engine removes its
// temporary file, before the process ends by the signal.
class Interrupted : public OperationCancelled {
public:
    explicit Interrupted(int signal) : signal_(signal) {}
    int Signal() const { return signal_; }

private:
    int signal_;
};

// While it lives, SIGINT, SIGTERM and SIGHUP (unless ignored) only set a flag that the
// operation polls through ThrowIfInterrupted() between chunks: a result written under a
// temporary name must not be left behind half done. When it goes, the caught signal is raised
// again with its default action, so the shell sees the program die of it.
class InterruptGuard {
public:
    InterruptGuard();
    ~InterruptGuard();
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;
};

void ThrowIfInterrupted();

// Thrown when there is no controlling terminal to ask on.
class NoTerminal : public std::runtime_error {
public:
    NoTerminal() : std::runtime_error("no terminal") {}
};

// The controlling terminal with echo off for the object's lifetime; it comes back on every way
// out, an interrupt included, so a shell is never left typing blind.
class SilentTerminal {
public:
    SilentTerminal();  // throws NoTerminal
    ~SilentTerminal();
    SilentTerminal(const SilentTerminal&) = delete;
    SilentTerminal& operator=(const SilentTerminal&) = delete;

    // Shows the prompt and reads one line into `answer`. A read error leaves what was typed so
    // far, which the caller's length rule then judges.
    void Ask(std::string_view prompt, std::string& answer);

private:
    int fd_ = -1;
    termios saved_{};
    std::optional<CaughtSignals> handlers_;
    std::optional<CaughtSignals> resumed_;  // puts echo off again after a stop and `fg`
};

}  // namespace lockwarden
