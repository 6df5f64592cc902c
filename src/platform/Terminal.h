#pragma once

// The terminal as the command-line tool and the self-decrypting program's text mode use it: a
// password typed without echo, and signal handlers that put things back on the way out.

#include <cstddef>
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
// block of at least twice its old capacity and the old block is wiped: a reallocation by the
// string itself would leave a copy behind in freed memory.
void ReserveWiping(std::string& secret, std::size_t capacity);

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
