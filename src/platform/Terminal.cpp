#include "platform/Terminal.h"

#include "platform/FileError.h"

#include <cryptopp/misc.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <csignal>
#include <fcntl.h>
#include <optional>
#include <unistd.h>

namespace lockwarden {
namespace {

// Read by the signal handler, which may run while echo is off; set before the handlers are
// installed and cleared after they are removed.
int g_terminal = -1;
termios g_savedTerminal{};
termios g_silentTerminal{};

extern "C" void RestoreTerminalAndDie(int signal) {
    ::tcsetattr(g_terminal, TCSAFLUSH, &g_savedTerminal);
    const char newline = '\n';
    [[maybe_unused]] const auto written = ::write(g_terminal, &newline, 1);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// Atomic rather than volatile: helper threads of a job poll it too. Lock-free, so the handler
// may store it.
std::atomic<int> g_stopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);
std::optional<CaughtSignals> g_stopHandlers;
// Whether a guard is waiting for a stop signal, for the threads that look at pending ones.
std::atomic<bool> g_guarding{false};

extern "C" void RememberStopSignal(int signal) { g_stopSignal = signal; }

// A stop signal sent to the process but not yet taken by a thread that can run its handler.
// Helper threads block the stop signals, so the thread that takes one may not have run yet
// while a helper finishes its file: looking at what is pending lets the helper stop as soon as
// the signal was sent, rather than when the scheduler gets round to the other thread.
int PendingStopSignal() {
    sigset_t pending;
    if (::sigpending(&pending) != 0) return 0;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        if (sigismember(&pending, signal) == 1) return signal;
    }
    return 0;
}


// After Ctrl-Z and `fg` the shell gives the terminal back with the modes it keeps for
// itself, echo included: the password typed next would show.
extern "C" void SilenceTerminalAgain(int) {
    const int saved = errno;
    ::tcsetattr(g_terminal, TCSANOW, &g_silentTerminal);
    errno = saved;
}

// The length of the valid UTF-8 sequence at the start of `text` and its code point; 0 when the
// first byte does not start one (a stray continuation byte, an overlong form, a surrogate, a
// sequence cut short).
std::size_t DecodeUtf8(std::string_view text, char32_t& codePoint) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char first = byte(0);
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (first >= 0xC2 && first <= 0xDF) {
        length = 2;
    } else if (first >= 0xE0 && first <= 0xEF) {
        length = 3;
        if (first == 0xE0) low = 0xA0;
        if (first == 0xED) high = 0x9F;
    } else if (first >= 0xF0 && first <= 0xF4) {
        length = 4;
        if (first == 0xF0) low = 0x90;
        if (first == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
    char32_t value = first & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 0;
        value = (value << 6) | (byte(i) & 0x3F);
    }
    codePoint = value;
    return length;
}

// C1 controls, the Bidi_Control characters and the two separators that end a line.
bool IsHiddenControl(char32_t c) {
    return (c >= 0x80 && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x2028 ||
           c == 0x2029;
}

void AppendHex(std::string& out, const char* prefix, std::uint32_t value, int digits) {
    static const char hex[] = "0123456789abcdef";
    out += prefix;
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += hex[(value >> shift) & 15];
}

}  // namespace

std::string EscapeForTerminal(std::string_view text, LineBreaks lineBreaks) {
    const bool keep = lineBreaks == LineBreaks::Keep;
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (keep && (text[i] == '\n' || text.substr(i, 2) == "\r\n")) {
            out += '\n';
            i += text[i] == '\n' ? 1 : 2;
        } else if (byte >= 0x20 && byte < 0x7F) {
            out += text[i++];
        } else if (byte < 0x80) {
            switch (text[i++]) {
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                default: AppendHex(out, "\\x", byte, 2);
            }
        } else if (char32_t c = 0; const std::size_t length = DecodeUtf8(text.substr(i), c)) {
            if (IsHiddenControl(c)) {
                AppendHex(out, "\\u", static_cast<std::uint32_t>(c), 4);
            } else {
                out.append(text.substr(i, length));
            }
            i += length;
        } else {
            AppendHex(out, "\\x", byte, 2);
            ++i;
        }
    }
    return out;
}

void ReadPasswordFile(const std::filesystem::path& path, std::string& password) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const bool done = fd >= 0 && ReadLine(fd, password, kPasswordLineLimit);
    const int error = errno;
    if (fd >= 0) ::close(fd);
    if (!done && error == EFBIG) {
        throw FileError("cannot read the password file " + path.string(), 0,
                        "the password file " + path.string() + " has no line break in its first " +
                            std::to_string(kPasswordLineLimit) +
                            " bytes: it must hold the password as one line of at most " +
                            std::to_string(kPasswordLineLimit) + " bytes");
    }
    if (!done) {
        throw FileError("cannot read the password file " + path.string(), error);
    }
}

InterruptGuard::InterruptGuard() {
    g_stopSignal = 0;
    g_stopHandlers.emplace(std::initializer_list<int>{SIGINT, SIGTERM, SIGHUP},
                           RememberStopSignal);
    g_guarding = true;
}

InterruptGuard::~InterruptGuard() {
    g_guarding = false;
    g_stopHandlers.reset();
    if (!finished_ && g_stopSignal != 0) std::raise(g_stopSignal);
}

void InterruptGuard::Finished() {
    // Ignored first and forgotten second: a signal in between is ignored, never raised again.
    g_guarding = false;
    if (g_stopHandlers) g_stopHandlers->IgnoreFromNow();
    g_stopSignal = 0;
    finished_ = true;
}

void ThrowIfInterrupted() {
    int signal = g_stopSignal;
    // An ignored signal is never pending (a helper's blocked one is taken by another thread).
    if (signal == 0 && g_guarding) signal = PendingStopSignal();
    if (signal != 0) throw Interrupted(signal);
}

bool ReadLine(int fd, std::string& line, std::size_t limit) {
    const std::size_t start = line.size();
    char c = 0;
    for (;;) {
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0 || c == '\n') break;
        // One byte more than the limit may be the "\r" of a "\r\n".
        if (limit != static_cast<std::size_t>(-1) && line.size() - start > limit) {
            errno = EFBIG;
            return false;
        }
        ReserveWiping(line, std::max<std::size_t>(256, line.size() + 1));
        line.push_back(c);
    }
    if (line.size() > start && line.back() == '\r') line.pop_back();
    if (limit != static_cast<std::size_t>(-1) && line.size() - start > limit) {
        errno = EFBIG;
        return false;
    }
    return true;
}

CaughtSignals::CaughtSignals(std::initializer_list<int> signals, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    for (const int signal : signals) {
        struct sigaction previous {};
        ::sigaction(signal, nullptr, &previous);
        if (previous.sa_handler == SIG_IGN) continue;
        ::sigaction(signal, &action, nullptr);
        previous_.emplace_back(signal, previous);
    }
}

void CaughtSignals::IgnoreFromNow() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    for (const auto& [signal, previous] : previous_) ::sigaction(signal, &ignore, nullptr);
    previous_.clear();
}

CaughtSignals::~CaughtSignals() {
    for (const auto& [signal, previous] : previous_) ::sigaction(signal, &previous, nullptr);
}

SilentTerminal::SilentTerminal() {
    fd_ = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0 || ::tcgetattr(fd_, &saved_) != 0) {
        if (fd_ >= 0) ::close(fd_);
        throw NoTerminal();
    }
    g_savedTerminal = saved_;
    g_terminal = fd_;
    handlers_.emplace(std::initializer_list<int>{SIGINT, SIGTERM, SIGHUP, SIGQUIT},
                      RestoreTerminalAndDie);
    termios silent = saved_;
    silent.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK);
    silent.c_lflag |= ECHONL;
    g_silentTerminal = silent;
    resumed_.emplace(std::initializer_list<int>{SIGCONT}, SilenceTerminalAgain);
    ::tcsetattr(fd_, TCSAFLUSH, &silent);
}

SilentTerminal::~SilentTerminal() {
    resumed_.reset();
    ::tcsetattr(fd_, TCSAFLUSH, &saved_);
    handlers_.reset();
    g_terminal = -1;
    ::close(fd_);
}

void SilentTerminal::Ask(std::string_view prompt, std::string& answer) {
    [[maybe_unused]] const auto written = ::write(fd_, prompt.data(), prompt.size());
    ReadLine(fd_, answer);
}

}  // namespace lockwarden
