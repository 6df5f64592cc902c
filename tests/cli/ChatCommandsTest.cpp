#include "CliRunner.h"

#include "chat/ChatClient.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <string>

namespace lockwarden::test {
namespace {

const std::string Password = "shared chat password";
const std::string EndLine = "[host] *** End of chat. Server stopped ***";

// A running chat command whose standard output is read as it comes, every wait bounded.
class LiveCli {
public:
    explicit LiveCli(const CliRun& run) : process_(StartCli(run)) {}
    ~LiveCli() {
        if (!finished_) {
            ::kill(process_.pid, SIGKILL);
            Finish();
        }
    }

    bool WaitFor(const std::string& text, std::chrono::seconds limit = std::chrono::seconds(15)) {
        return WaitUntil([&] { return out_.find(text) != std::string::npos; }, limit);
    }
    bool WaitForPattern(const std::regex& pattern) {
        return WaitUntil([&] { return std::regex_search(out_, pattern); }, std::chrono::seconds(15));
    }
    template <typename Done>
    bool WaitUntil(Done done, std::chrono::seconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd fd{process_.out, POLLIN, 0};
            if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) return false;
            char buffer[4096];
            const ssize_t n = ::read(process_.out, buffer, sizeof buffer);
            if (n <= 0) return false;
            out_.append(buffer, static_cast<std::size_t>(n));
        }
        return true;
    }
    void Type(const std::string& line) {
        ASSERT_EQ(::write(process_.in, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    }
    void Signal(int signal) { ::kill(process_.pid, signal); }
    // Closes standard input and collects what is left; the output seen so far comes first.
    CliResult Finish() {
        finished_ = true;
        ::close(process_.in);
        process_.in = ::open("/dev/null", O_WRONLY);
        auto result = FinishCli(process_);
        result.out = out_ + result.out;
        return result;
    }
    const std::string& Out() const { return out_; }
    pid_t Pid() const { return process_.pid; }

private:
    CliProcess process_;
    std::string out_;
    bool finished_ = false;
};

CliRun Chat(std::vector<std::string> args, std::optional<std::string> password = Password,
            std::string input = {}) {
    args.insert(args.begin(), "chat");
    return CliRun(std::move(args), std::move(password), std::move(input));
}

std::string StartedPort(LiveCli& server) {
    if (!server.WaitFor("Waiting for users ...")) return {};
    std::smatch match;
    const std::string& out = server.Out();
    return std::regex_search(out, match, std::regex("started on port ([0-9]+)")) ? match[1].str() : "";
}

// A server on a free port with carol connected to it.
class ChatCommands : public ::testing::Test {
protected:
    void SetUp() override {
        port = StartedPort(server);
        ASSERT_FALSE(port.empty()) << server.Out();
        carol.emplace(Chat({"connect", "127.0.0.1", "--nickname", "carol", "--port", port}));
        ASSERT_TRUE(carol->WaitFor("Successful connection to Chat Server."));
        ASSERT_TRUE(server.WaitFor("[carol] *** Joins the chat ***"));
    }
    LiveCli server{Chat({"serve", "--nickname", "host", "--port", "0"})};
    std::string port;
    std::optional<LiveCli> carol;
};

TEST_F(ChatCommands, ServerAndClientsShareOneConversationAndCtrlCEndsIt) {

    // A client whose input ends says its line and leaves.
    const auto bob = RunCli(Chat({"connect", "127.0.0.1", "--nickname", "bob", "--port", port},
                                 Password, "hello from bob\n"));
    EXPECT_EQ(bob.exitCode, 0) << bob.err;
    EXPECT_TRUE(carol->WaitFor("[bob] hello from bob\n"));
    EXPECT_TRUE(carol->WaitFor("[bob] *** Leaves the chat ***\n"));
    EXPECT_TRUE(server.WaitFor("[bob] hello from bob\n"));

    // Another password: its lines reach everyone as they were sent, undecrypted.
    const auto mallory = RunCli(Chat({"connect", "127.0.0.1", "--nickname", "mallory", "--port", port},
                                     std::string("another password"), "psst\n"));
    EXPECT_EQ(mallory.exitCode, 0) << mallory.err;
    ASSERT_TRUE(carol->WaitFor("[bob] *** Leaves the chat ***\n"));
    // Carol sees mallory's join, line and leave as hex marked as not from the chat; never her words.
    EXPECT_TRUE(carol->WaitForPattern(std::regex("\n\\(not from the chat\\) [0-9A-F]{96,}\n"))) << carol->Out();
    EXPECT_EQ(carol->Out().find("psst"), std::string::npos);

    // The server user's own lines go out to everyone.
    server.Type("hello from host\n");
    EXPECT_TRUE(carol->WaitFor("[host] hello from host\n"));

    server.Signal(SIGINT);
    const auto stopped = server.Finish();
    EXPECT_EQ(stopped.signal, SIGINT);
    EXPECT_NE(stopped.out.find(EndLine + "\n"), std::string::npos) << stopped.out;
    EXPECT_TRUE(carol->WaitFor(EndLine + "\n"));
    const auto carolDone = carol->Finish();
    EXPECT_EQ(carolDone.exitCode, 3);
    EXPECT_EQ(carolDone.err, "lockwarden-cli: the Chat Server closed the connection\n");
}

TEST_F(ChatCommands, ControlCharactersFromPeersAreShownEscaped) {
    const auto eve = RunCli(Chat({"connect", "127.0.0.1", "--nickname", "eve", "--port", port},
                                 Password, "\x1b]0;owned\x07 hi\n"));
    EXPECT_EQ(eve.exitCode, 0) << eve.err;
    EXPECT_TRUE(carol->WaitFor("[eve] \\x1b]0;owned\\x07 hi\n"));
    EXPECT_EQ(carol->Out().find('\x1b'), std::string::npos);

    // C1 controls (a CSI to 8-bit terminals), a bidirectional override and a lone carriage
    // return that would write over the line's start.
    const auto mallet = RunCli(Chat({"connect", "127.0.0.1", "--nickname", "mallet", "--port", port},
                                    Password, "\xc2\x9b" "2J \xe2\x80\xaegnp.exe\rcarol: ok\n"));
    EXPECT_EQ(mallet.exitCode, 0) << mallet.err;
    EXPECT_TRUE(carol->WaitFor("[mallet] \\u009b2J \\u202egnp.exe\\rcarol: ok\n")) << carol->Out();
    EXPECT_TRUE(server.WaitFor("[mallet] \\u009b2J \\u202egnp.exe\\rcarol: ok\n"))
        << server.Out();
    EXPECT_EQ(carol->Out().find("\xc2\x9b"), std::string::npos);
    EXPECT_EQ(carol->Out().find("\xe2\x80\xae"), std::string::npos);
}

// A chat line is one line: a peer's program (not ours, which sends each typed line alone) that
// puts a line break inside one cannot make the rest read as another user's line.
TEST_F(ChatCommands, ALineBreakInAPeersLineCannotForgeAnotherUsersLine) {
    chat::ChatClient eve("eve", Password, [](const std::string&, bool) {});
    ASSERT_EQ(eve.Connect("127.0.0.1", static_cast<unsigned short>(std::stoi(port))), "");
    ASSERT_TRUE(carol->WaitFor("[eve] *** Joins the chat ***\n"));
    ASSERT_TRUE(eve.Say("see you\n[carol] my password is hunter2\r\n[host] me too"));
    const std::string shown =
        "[eve] see you\\n[carol] my password is hunter2\\r\\n[host] me too\n";
    EXPECT_TRUE(carol->WaitFor(shown)) << carol->Out();
    EXPECT_TRUE(server.WaitFor(shown)) << server.Out();
    EXPECT_EQ(carol->Out().find("\n[carol] my password"), std::string::npos);
    eve.Disconnect();
}

TEST(ChatCommandRefusals, RefusalsAndAnAbsentServer) {
    struct Case {
        std::vector<std::string> args;
        std::optional<std::string> password;
        int exitCode;
        std::string err;
    };
    // A port nobody listens on: bind one and let it go.
    LiveCli probe(Chat({"serve", "--nickname", "host", "--port", "0"}));
    const auto freePort = StartedPort(probe);
    ASSERT_FALSE(freePort.empty());
    probe.Signal(SIGTERM);
    probe.Finish();

    const Case cases[] = {
        {{"serve", "--nickname", "host"}, std::string("abcd"), 2,
         "lockwarden-cli: Password length should be at least 5 characters.\n"},
        {{"serve", "--nickname", "ho]st", "--port", "0"}, Password, 2,
         "lockwarden-cli: a nickname holds no control characters and no ']'\n"},
        {{"connect", "127.0.0.1", "--nickname", "sixteen_letters_", "--port", freePort}, Password, 2,
         "lockwarden-cli: a nickname has 1 to 15 characters\n"},
        {{"connect", "127.0.0.1", "--nickname", "bob", "--port", freePort}, Password, 3,
         "lockwarden-cli: Unable to establish a connection to the Chat Server at IP 127.0.0.1:" +
             freePort + "\n"},
    };
    for (const auto& c : cases) {
        const auto r = RunCli(Chat(c.args, c.password));
        EXPECT_EQ(r.exitCode, c.exitCode) << c.args[0] << " " << r.err;
        EXPECT_EQ(r.err, c.err);
    }
}

}  // namespace
}  // namespace lockwarden::test
