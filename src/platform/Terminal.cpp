#include "platform/Terminal.h"

#include "platform/FileError.h"

#include <cryptopp/misc.h>

#include <algorithm>
#include <cerrno>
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

volatile std::sig_atomic_t g_stopSignal = 0;
std::optional<CaughtSignals> g_stopHandlers;

extern "C" void RememberStopSignal(int signal) { g_stopSignal = signal; }


// After Ctrl-Z and `fg` the shell gives the terminal back with the modes it keeps for
// itself, echo included: the password typed next would show.
extern "C" void SilenceTerminalAgain(int) {
    const int saved = errno;
    ::tcsetattr(g_terminal, TCSANOW, &g_silentTerminal);
    errno = saved;
}

}  // namespace

void ReadPasswordFile(const std::filesystem::path& path, std::string& password) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const bool done = fd >= 0 && ReadLine(fd, password);
    const int error = errno;
    if (fd >= 0) ::close(fd);
    if (!done) {
        throw FileError("cannot read the password file " + path.string(), error);
    }
}

InterruptGuard::InterruptGuard() {
    g_stopSignal = 0;
    g_stopHandlers.emplace(std::initializer_list<int>{SIGINT, SIGTERM, SIGHUP},
                           RememberStopSignal);
}

InterruptGuard::~InterruptGuard() {
    g_stopHandlers.reset();
    if (g_stopSignal != 0) std::raise(g_stopSignal);
}

void ThrowIfInterrupted() {
    if (g_stopSignal != 0) throw Interrupted(g_stopSignal);
}

bool ReadLine(int fd, std::string& line) {
    char c = 0;
    for (;;) {
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0 || c == '\n') break;
        ReserveWiping(line, std::max<std::size_t>(256, line.size() + 1));
        line.push_back(c);
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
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
