#pragma once

// Progress of a long command: one line on standard error, rewritten in place, when standard
// error is a terminal. Into a pipe or a log file, or with --quiet, nothing is shown: a script's
// log keeps its results, not a line per file or per chunk.

#include "platform/Progress.h"

#include <CLI/CLI.hpp>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace lockwarden {

// Adds -q/--quiet ("no progress line") to a long command.
void AddQuietOption(CLI::App& command, bool& quiet);

class ProgressLine {
public:
    explicit ProgressLine(bool quiet);
    ~ProgressLine();  // takes the line off the screen
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    bool Shown() const { return active_; }

    // Puts `text` in place of the line (control characters escaped, cut to the terminal's
    // width). An update less than a tenth of a second after the one before is skipped, unless
    // it is the `last` one, so a fast loop costs no terminal output; the first always shows.
    // Safe to call from several threads.
    void Show(std::string_view text, bool last = false);

    // "<what>: 45%", or the MiB done so far when the total is not known (a pipe).
    void ShowBytes(std::string_view what, std::uint64_t done, std::uint64_t total);

    // Takes the line off the screen, so that whatever is printed next starts a clean line.
    void Clear();

private:
    void Write(const std::string& bytes);

    bool active_ = false;
    std::size_t width_ = 80;
    std::mutex mutex_;
    bool visible_ = false;
    bool shownBefore_ = false;
    std::chrono::steady_clock::time_point lastShown_{};
};

// The engine's chunk callback of a file command: stops at an interrupt (see InterruptCheck),
// then shows the bytes done under `what`. `line` must outlive it.
ProgressCallback ShowingProgress(ProgressLine& line, std::string what);

}  // namespace lockwarden
