// transfer receive | send: the chat window's peer file transfer for terminals and scripts. The
// same protocol and encryption, so either end may be the window or the Windows program; the
// transfer's log lines go to standard output as the window shows them in its log.

#include "chat/FileReceiver.h"
#include "chat/FileSender.h"
#include "cli/CliCommands.h"
#include "cli/CliSupport.h"
#include "cli/ProgressLine.h"
#include "platform/AppFolder.h"

#include <chrono>
#include <condition_variable>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace lockwarden {
namespace {

namespace fs = std::filesystem;
using namespace chat;

struct TransferOptions {
    std::optional<unsigned short> port;
    std::optional<fs::path> downloads;
    std::string bind = "0.0.0.0";
    fs::path file;
    std::string host;
    bool quiet = false;
    PasswordSource password;
};

// Log lines arrive from the transfer's thread; each is printed whole and at once, so a pipe
// reading the output sees a line as soon as it happened. On a terminal the progress of the file
// under way is one line on standard error, taken away before each log line.
class LinePrinter {
public:
    LinePrinter(bool quiet, std::string verb) : progress_(quiet), verb_(std::move(verb)) {}

    TransferEvents Events() {
        TransferEvents events;
        events.log = [this](const std::string& line) { Print(line); };
        events.progress = [this](std::uint64_t done, std::uint64_t total) {
            progress_.ShowBytes(verb_, done, total);
        };
        events.finished = [this](bool sent) {
            std::lock_guard lock(mutex_);
            outcome_ = sent;
            done_.notify_all();
        };
        return events;
    }

    // Waits for the sender's end, checking for an interrupt every tenth of a second.
    bool WaitForOutcome(FileSender& sender) {
        std::unique_lock lock(mutex_);
        while (!done_.wait_for(lock, std::chrono::milliseconds(100), [&] { return outcome_.has_value(); })) {
            lock.unlock();
            try {
                ThrowIfInterrupted();
            } catch (const CliInterrupted&) {
                sender.Cancel();
                sender.Wait();
                throw;
            }
            lock.lock();
        }
        return *outcome_;
    }

private:
    void Print(const std::string& line) {
        const std::string shown = EscapeForTerminal(line, LineBreaks::Keep);
        std::lock_guard lock(mutex_);
        progress_.Clear();
        std::cout << shown << '\n' << std::flush;
    }

    ProgressLine progress_;
    std::string verb_;
    std::mutex mutex_;
    std::condition_variable done_;
    std::optional<bool> outcome_;
};

TransferSettings Settings() { return LoadTransferSettings(AppFolder() / "Settings"); }

void RunReceive(const TransferOptions& options, CliContext& context) {
    const TransferSettings settings = Settings();
    const fs::path downloads = options.downloads ? *options.downloads : AppFolder() / "Downloads";
    // Said at the start, not at the first file that arrives and cannot be stored.
    RequireFolder(downloads, "downloads folder");
    WipedString password;
    ReadPassword(options.password, PasswordPrompt::Once, password);

    InterruptGuard interruptible;
    LinePrinter printer(options.quiet, "Receiving");
    FileReceiver receiver(printer.Events());
    if (!receiver.Start(options.port.value_or(settings.port), downloads, password.get(),
                        settings.limits, options.bind)) {
        context.exitCode = kExitFileError;
        return;
    }
    WipeString(password.get());
    std::cerr << kCliName << ": receiving files on port " << receiver.Port() << " into "
              << EscapeForTerminal(downloads.string()) << " (Ctrl-C stops)" << std::endl;
    try {
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            ThrowIfInterrupted();
        }
    } catch (const CliInterrupted&) {
        receiver.Stop(true);
        throw;
    }
}

void RunSend(const TransferOptions& options, CliContext& context) {
    const TransferSettings settings = Settings();
    std::error_code ec;
    if (!fs::exists(options.file, ec)) {
        throw CliError(kExitFileError, options.file.string() + " is not a file that can be sent");
    }
    RequireRegularInput(options.file);
    WipedString password;
    ReadPassword(options.password, PasswordPrompt::Once, password);

    InterruptGuard interruptible;
    LinePrinter printer(options.quiet, "Sending " + options.file.string());
    FileSender sender(printer.Events());
    sender.Send(options.file, options.host, options.port.value_or(settings.port), password.get(),
                settings.limits);
    WipeString(password.get());
    if (!printer.WaitForOutcome(sender)) context.exitCode = kExitFileError;
}

}  // namespace

void RegisterTransferCommands(CLI::App& app, CliContext& context) {
    CLI::App* group = app.add_subcommand(
        "transfer", "Send a file to, or receive files from, another Lockwarden (the chat's file "
                    "transfer)");
    group->require_subcommand(1);

    auto receive = std::make_shared<TransferOptions>();
    CLI::App* receiveCommand = group->add_subcommand(
        "receive", "Receive files into the Downloads folder until Ctrl-C; the log goes to "
                   "standard output");
    receiveCommand->add_option("--port", receive->port,
                               "Port to listen on (default: FileTransferPort of "
                               "Settings/lockwarden.ini, else 8087; 0 picks a free one)");
    receiveCommand->add_option("--downloads", receive->downloads,
                               "Folder to store received files in (default: Downloads)");
    receiveCommand->add_option("--bind", receive->bind,
                               "Local IPv4 address to listen on (default: all)");
    AddPasswordOptions(*receiveCommand, receive->password);
    AddQuietOption(*receiveCommand, receive->quiet);
    receiveCommand->callback([receive, &context] { RunReceive(*receive, context); });

    auto send = std::make_shared<TransferOptions>();
    CLI::App* sendCommand = group->add_subcommand(
        "send", "Send FILE, encrypted with the password, to the receiver at HOST");
    sendCommand->add_option("FILE", send->file, "File to send")->required();
    sendCommand->add_option("HOST", send->host, "Receiver's IP address (no names are looked up)")
        ->required();
    sendCommand->add_option("--port", send->port,
                            "Receiver's port (default: FileTransferPort of "
                            "Settings/lockwarden.ini, else 8087)");
    AddPasswordOptions(*sendCommand, send->password);
    AddQuietOption(*sendCommand, send->quiet);
    sendCommand->callback([send, &context] { RunSend(*send, context); });
}

}  // namespace lockwarden
