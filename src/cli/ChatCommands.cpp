// chat serve | connect: the secure chat without a window. The server and the client are the
// engine's own, so a terminal user and window users share one conversation.

#include "chat/ChatClient.h"
#include "chat/ChatProtocol.h"
#include "chat/ChatServer.h"
#include "chat/ChatSettings.h"
#include "cli/CliCommands.h"
#include "cli/CliSupport.h"
#include "platform/AppFolder.h"
#include "platform/Utf8.h"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <cerrno>
#include <mutex>
#include <optional>
#include <string>

namespace lockwarden {
namespace {

struct ChatOptions {
    std::string nickname;
    std::optional<unsigned> port;
    std::string host;
    PasswordSource password;
};

constexpr std::size_t kNicknameCharacters = 15;

unsigned short PortOf(const ChatOptions& options) {
    return options.port ? static_cast<unsigned short>(*options.port)
                        : chat::ChatPortSetting(ResolveAppFolder() / "Settings");
}

void CheckNickname(const std::string& nickname) {
    const std::size_t characters = CountCharacters(nickname);
    if (characters == 0 || characters > kNicknameCharacters) {
        throw CliError(kExitUsage, "a nickname has 1 to 15 characters");
    }
    for (const unsigned char c : nickname) {
        // The tag ends at the first ']': one inside the name would pair the wrong address.
        if (c < 0x20 || c == 0x7F || c == ']') {
            throw CliError(kExitUsage, "a nickname holds no control characters and no ']'");
        }
    }
}

// Lines from other users reach the terminal escaped: a peer must not be able to move the
// cursor, retitle the terminal or turn the rest of a line around. A chat line is one line: a
// line break inside one a peer sent is shown as \n, or it would start a line that reads as
// another user's.
class Transcript {
public:
    // Our own texts and the server's plain replies (the address list) keep their lines.
    void Show(const std::string& text) {
        Write(ForStandardOutput(text, LineBreaks::Keep, IntoFiles::Escaped));
    }
    void ShowChatLine(const std::string& text) {
        Write(ForStandardOutput(text, LineBreaks::Escape, IntoFiles::Escaped));
    }

private:
    void Write(const std::string& text) {
        const std::string shown = text + "\n";
        std::lock_guard lock(mutex_);
        WriteStandardOutput(shown);
    }

    std::mutex mutex_;
};

// Waits for standard input and hands over whole lines, until the input ends, `stop` is set or
// a stop signal arrives (then Interrupted is thrown). Polls so that signals are seen at once.
template <typename OnLine>
void ReadInputLines(OnLine onLine, const std::atomic<bool>& stop) {
    std::string pending;
    bool inputOpen = true;
    while (!stop) {
        ThrowIfInterrupted();
        if (!inputOpen) {
            ::poll(nullptr, 0, 100);
            continue;
        }
        pollfd fd{STDIN_FILENO, POLLIN, 0};
        if (::poll(&fd, 1, 100) <= 0) continue;
        char buffer[4096];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            inputOpen = false;
            if (!pending.empty()) onLine(pending);
            if (!onLine.KeepsRunningAfterInput()) return;
            continue;
        }
        pending.append(buffer, static_cast<std::size_t>(n));
        for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (!line.empty()) onLine(line);
        }
    }
}

void Serve(const ChatOptions& options) {
    CheckNickname(options.nickname);
    WipedString password;
    ReadPassword(options.password, PasswordPrompt::Once, password);
    Transcript transcript;
    chat::ChatServer server(password.get(), chat::ChatEvents{[&](const std::string& text, bool decrypted) {
                                transcript.Show(chat::ShownText(text, decrypted));
                            }});
    InterruptGuard guard;
    if (const auto error = server.Start(PortOf(options)); !error.empty()) {
        throw CliError(kExitFileError, "Unable to initialise the server. " + error);
    }
    transcript.Show("Secure Chat Server started on port " + std::to_string(server.Port()) +
                    ".\nWaiting for users ...");
    struct ServerInput {
        chat::ChatServer& server;
        Transcript& transcript;
        const std::string& nickname;
        void operator()(const std::string& line) const {
            if (server.Say(nickname, line)) {
                transcript.Show("Unable to send message. Check if a server is running.");
            }
            transcript.ShowChatLine("[" + nickname + "] " + line);
        }
        // A server started with no input (a service, `< /dev/null`) keeps serving.
        static bool KeepsRunningAfterInput() { return true; }
    };
    const std::atomic<bool> never{false};
    try {
        ReadInputLines(ServerInput{server, transcript, options.nickname}, never);
    } catch (const Interrupted&) {
        server.Say(options.nickname, std::string(chat::EndMarker));
        server.Stop();
        transcript.Show("[" + options.nickname + "] " + std::string(chat::EndMarker));
        throw;
    }
}

void Connect(const ChatOptions& options) {
    CheckNickname(options.nickname);
    WipedString password;
    ReadPassword(options.password, PasswordPrompt::Once, password);
    Transcript transcript;
    std::atomic<bool> closed{false};
    chat::ChatClient client(
        options.nickname, password.get(),
        [&](const std::string& text, bool decrypted) { transcript.Show(chat::ShownText(text, decrypted)); },
        [&] { closed = true; });
    InterruptGuard guard;
    const auto port = PortOf(options);
    transcript.Show("Establishing secure connection to the Chat Server ...");
    if (const auto error = client.Connect(options.host, port); !error.empty()) {
        throw CliError(kExitFileError, "Unable to establish a connection to the Chat Server at IP " +
                                           options.host + ":" + std::to_string(port));
    }
    transcript.Show("Successful connection to Chat Server.");
    struct ClientInput {
        chat::ChatClient& client;
        Transcript& transcript;
        void operator()(const std::string& line) const {
            if (!client.Say(line)) {
                transcript.Show("Unable to send message. Check server connection. " + client.LastError());
            }
        }
        // The end of input is the user leaving.
        static bool KeepsRunningAfterInput() { return false; }
    };
    try {
        ReadInputLines(ClientInput{client, transcript}, closed);
    } catch (const Interrupted&) {
        client.Disconnect();
        throw;
    }
    if (closed) {
        const auto reason = client.LastError();
        client.Disconnect();
        throw CliError(kExitFileError, reason.empty() ? "the Chat Server closed the connection" : reason);
    }
    client.Disconnect();
}

void AddCommonOptions(CLI::App& command, ChatOptions& options) {
    command.add_option("--nickname", options.nickname, "Your nickname (1 to 15 characters)")
        ->required();
    command.add_option("--port", options.port,
                       "TCP port (default: the ChatPort setting, else 8086)")
        ->check(CLI::Range(0U, 65535U));
    AddPasswordOptions(command, options.password);
}

}  // namespace

void RegisterChatCommands(CLI::App& app, CliContext&) {
    auto* chat = app.add_subcommand("chat", "The secure chat without a window");
    chat->require_subcommand(1);
    auto options = std::make_shared<ChatOptions>();

    auto* serve = chat->add_subcommand(
        "serve", "Run the chat server; the decrypted conversation goes to standard output, "
                 "standard input lines are sent as yours, Ctrl-C ends the chat for everyone");
    AddCommonOptions(*serve, *options);
    serve->callback([options] { Serve(*options); });

    auto* connect = chat->add_subcommand(
        "connect", "Join a chat server; standard input lines are sent, received lines printed "
                   "decrypted (as received when they do not decrypt); the end of input leaves");
    connect->add_option("HOST", options->host, "The server's address")->required();
    AddCommonOptions(*connect, *options);
    connect->callback([options] { Connect(*options); });
}

}  // namespace lockwarden
