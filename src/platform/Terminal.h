#pragma once

// The terminal as the command-line tool and the self-decrypting program's text mode use it: a
// password typed without echo, signal handlers that put things back on the way out, and text
// from outside made harmless to print.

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

// What EscapeForTerminal does with line breaks.
enum class LineBreaks {
    Escape,  // shown as \n and \r: the text stays on one line (a name inside a message)
    Keep,    // "\n" and "\r\n" end a line, printed as "\n"; a lone "\r" is still shown as \r
};

// Text that came from outside (a file or key name, a peer's chat line, a transfer's log line)
// made safe to print on a terminal: nothing in it can move the cursor, retitle the window,
// reorder what follows it or start a line of its own. C0 controls and DEL are shown as \t, \n,
// \r or \xNN; C1 controls (U+0080 to U+009F: some terminals obey them as escape sequences), the
// bidirectional controls (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069) and the
// line and paragraph separators (U+2028, U+2029) as \uNNNN; a byte that is not part of valid
// UTF-8 as \xNN, since a terminal in an 8-bit mode may read it as a control. Everything else,
// letters of every script included, passes unchanged.
std::string EscapeForTerminal(std::string_view text, LineBreaks lineBreaks = LineBreaks::Escape);

// One line, without its "\n" or "\r\n", read a byte at a time so that nothing past it is taken
// from a pipe or a terminal. False, with errno set, when reading fails. The line may be a
// password: growing it never leaves an unwiped copy in freed memory.
// With `limit`, a line longer than `limit` bytes (its "\r\n" not counted) is not read to its end:
// false with errno EFBIG once more than that came without a line break, so that a file without
// one (a huge log, /dev/zero) is never read for ever.
bool ReadLine(int fd, std::string& line, std::size_t limit = static_cast<std::size_t>(-1));

// The longest password a password file may hold in its line.
inline constexpr std::size_t kPasswordLineLimit = 4096;

// Puts a handler on each of the signals for the object's lifetime. A signal that whoever
// started us set to be ignored (nohup, a background job) stays ignored.
class CaughtSignals {
public:
    CaughtSignals(std::initializer_list<int> signals, void (*handler)(int));
    ~CaughtSignals();
    CaughtSignals(const CaughtSignals&) = delete;
    CaughtSignals& operator=(const CaughtSignals&) = delete;

    // From now on the signals are ignored, also once the object is gone.
    void IgnoreFromNow();

private:
    std::vector<std::pair<int, struct sigaction>> previous_;
};

// The first line of `path`, without its line break, appended to `password`; at most
// kPasswordLineLimit bytes are taken. Throws FileError ("cannot read the password file ...")
// when the file cannot be read, and when its first line is longer than that.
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

    // For the last step of a program: the work is done and in place (a result that replaced
    // the old file cannot be taken back). A stop signal caught since the last poll, or arriving
    // from now until the program ends, has nothing left to stop: it is ignored, so the
    // program ends with its own status instead of dying of a signal after having succeeded.
    // The signals stay ignored after the guard goes.
    void Finished();

private:
    bool finished_ = false;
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
