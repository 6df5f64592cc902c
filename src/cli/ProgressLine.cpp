#include "cli/ProgressLine.h"

#include "cli/CliSupport.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <sys/ioctl.h>
#include <unistd.h>

namespace lockwarden {
namespace {

constexpr auto kMinimumInterval = std::chrono::milliseconds(100);
// Clears from the cursor to the end of the line: what a longer line before left there.
constexpr std::string_view kClearToEnd = "\x1b[K";

// At most `columns` characters of UTF-8 text, never cutting one in two.
std::string FitColumns(const std::string& text, std::size_t columns) {
    std::size_t characters = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if ((byte & 0xC0) == 0x80) continue;  // inside a character
        if (characters++ == columns) return text.substr(0, i);
    }
    return text;
}

}  // namespace

void AddQuietOption(CLI::App& command, bool& quiet) {
    command.add_flag("-q,--quiet", quiet, "Show no progress line on the terminal");
}

ProgressLine::ProgressLine(bool quiet) : active_(!quiet && ::isatty(STDERR_FILENO) == 1) {
    winsize size{};
    if (active_ && ::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 1) {
        width_ = size.ws_col;
    }
}

ProgressLine::~ProgressLine() { Clear(); }

void ProgressLine::Write(const std::string& bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(STDERR_FILENO, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        // A terminal that went away is no reason to stop the work itself.
        if (n <= 0) return;
        written += static_cast<std::size_t>(n);
    }
}

void ProgressLine::Show(std::string_view text, bool last) {
    if (!active_) return;
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(mutex_);
    if (shownBefore_ && !last && now - lastShown_ < kMinimumInterval) return;
    shownBefore_ = true;
    lastShown_ = now;
    visible_ = true;
    // One column stays free: a line that fills the terminal's width wraps on some terminals,
    // and the next "\r" would then rewrite only its second half.
    Write("\r" + FitColumns(EscapeForTerminal(text), width_ - 1) + std::string(kClearToEnd));
}

void ProgressLine::ShowBytes(std::string_view what, std::uint64_t done, std::uint64_t total) {
    if (!active_) return;
    char amount[48];
    if (total > 0) {
        std::snprintf(amount, sizeof amount, "%llu%%",
                      static_cast<unsigned long long>(std::min(done, total) * 100 / total));
    } else {
        std::snprintf(amount, sizeof amount, "%.1f MiB", static_cast<double>(done) / (1 << 20));
    }
    Show(std::string(what) + ": " + amount, total > 0 && done >= total);
}

void ProgressLine::Clear() {
    if (!active_) return;
    std::lock_guard lock(mutex_);
    if (!visible_) return;
    visible_ = false;
    Write("\r" + std::string(kClearToEnd));
}

ProgressCallback ShowingProgress(ProgressLine& line, std::string what) {
    return [&line, what = std::move(what)](std::uint64_t done, std::uint64_t total) {
        ThrowIfInterrupted();
        line.ShowBytes(what, done, total);
    };
}

}  // namespace lockwarden
