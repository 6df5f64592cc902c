/*
 * Runs "transfer send" and "transfer receive" of lockwarden-cli as separate processes over
 * loopback. LOCKWARDEN_HOME points at a temporary home, so received files land in its Downloads
 * folder. StartReceiver launches a receiver on a system-chosen port and reads that port from its
 * standard error. ReadUntil collects a child's output up to an expected line, so a test can wait
 * for the transfer to finish, stop the receiver with SIGINT and compare the rest of its output
 * from FinishCli. Failure cases expect exit code 3 for connection and file errors and 2 for a
 * missing password.
 */
#include "CliRunner.h"

#include "../unit/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

namespace lockwarden::test {
namespace {

namespace fs = std::filesystem;

// Given to every run made through InHome, sender and receiver alike.
const std::string kPassword = "transfer password";

// Reads `fd` until `text` has appeared in what was read, for at most 20 s.
bool ReadUntil(int fd, std::string& seen, const std::string& text) {
    // A single deadline for the whole wait, so many short reads together still take at most 20 s.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (seen.find(text) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // poll waits only for the time left; a timeout (0) or an error (-1) ends the wait with
        // false.
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
        char buffer[1024];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A read of 0 means the child closed the stream before the text came.
        if (n <= 0) return false;
        // The text is appended, not replaced, so whatever arrived before and after the awaited
        // text stays in `seen` for the caller.
        seen.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
}

class TransferCommand : public ::testing::Test {
protected:
    // Gives the run the password and a home in home_, so settings and the Downloads folder are
    // taken from there.
    CliRun InHome(std::vector<std::string> args) {
        CliRun run(std::move(args), kPassword);
        run.extraVariables.push_back("LOCKWARDEN_HOME=" + home_.path().string());
        return run;
    }

    // Starts `transfer receive` on a free loopback port and returns the port it reports.
    unsigned short StartReceiver() {
        receiver_ = StartCli(InHome({"transfer", "receive", "--port", "0", "--bind", "127.0.0.1"}));
        EXPECT_TRUE(ReadUntil(receiver_.err, receiverErr_, "(Ctrl-C stops)")) << receiverErr_;
        const auto at = receiverErr_.find("on port ");
        // stoi reads the digits after "on port " and stops at the following space; 0 is returned
        // when that text was not found, which the tests assert against.
        return at == std::string::npos
                   ? 0
                   : static_cast<unsigned short>(std::stoi(receiverErr_.substr(at + 8)));
    }

    // Home of both processes; received files are written to its Downloads folder.
    TempDir home_;
    // Sources are kept apart from the home, so the sender's folder can be checked to be unchanged.
    TempDir sources_;
    CliProcess receiver_;
    // The receiver's standard error as read so far, kept for tests to compare in full later.
    std::string receiverErr_;
};

TEST_F(TransferCommand, SendAndReceiveBetweenTwoProcesses) {
    const unsigned short port = StartReceiver();
    ASSERT_NE(port, 0);
    const std::string bytes = PatternBytes(300000);
    WriteFile(sources_ / "data.bin", bytes);
    const auto sent = RunCli(InHome({"transfer", "send", (sources_ / "data.bin").string(),
                                     "127.0.0.1", "--port", std::to_string(port)}));
    EXPECT_EQ(sent.exitCode, 0) << sent.err;
    const std::string where = "127.0.0.1:" + std::to_string(port);
    EXPECT_EQ(sent.out, "(File_Trans) Connecting to user IP " + where +
                            "\n(File_Trans) Connected to user IP " + where +
                            "\n(File_Trans) Sending encrypted file.\n(File_Trans) File "
                            "successfully sent.\n(File_Trans) Connection closed.\n");

    std::string out;
    // Waits for the end of the connection before stopping the receiver, so the file is complete.
    EXPECT_TRUE(ReadUntil(receiver_.out, out, "(File_Trans) Connection closed.\n")) << out;
    ::kill(receiver_.pid, SIGINT);
    // FinishCli returns what is still in the pipe, which is joined to what ReadUntil already took;
    // the last line is printed as the receiver stops.
    const auto received = FinishCli(receiver_);
    EXPECT_EQ(received.signal, SIGINT);
    EXPECT_EQ(out + received.out,
              "(File_Trans) Allowed to receive files.\n"
              "(File_Trans) Client user connected to send file.\n"
              "(File_Trans) File 'data.bin' received.\n"
              "(File_Trans) Connection closed.\n"
              "(File_Trans) NOT allowed to receive files.\n");
    EXPECT_EQ(ReadFile(home_ / "Downloads" / "data.bin"), bytes);
    EXPECT_EQ(sources_.Entries(), std::vector<std::string>{"data.bin"});
}

// On a terminal the progress of the file is one line, rewritten in place and taken away before
// each log line; into a pipe (the receiver here) only the log lines come.
TEST_F(TransferCommand, ATerminalSeesTheProgressOfTheFileSent) {
    const unsigned short port = StartReceiver();
    ASSERT_NE(port, 0);
    const std::string data = (sources_ / "data.bin").string();
    WriteFile(data, PatternBytes(300000));
    WriteFile(sources_ / "password", kPassword + "\n");
    // Runs the sender on a terminal so that the progress line appears; the password comes from a
    // file.
    const TerminalResult sent = RunOnTerminal(
        LOCKWARDEN_CLI_PATH,
        {"transfer", "send", data, "127.0.0.1", "--port", std::to_string(port), "--password-file",
         (sources_ / "password").string()},
        "\n\n\n", {}, {"LOCKWARDEN_HOME=" + home_.path().string()});
    EXPECT_EQ(sent.exitCode, 0) << sent.screen;
    // "\x1b[K" erases to the end of the line, so "\r\x1b[K" clears the progress line before the
    // log line; the terminal turns each \n into \r\n.
    EXPECT_NE(sent.screen.find("\rSending " + data + ": 100%\x1b[K\r\x1b[K(File_Trans) File "
                               "successfully sent.\r\n"),
              std::string::npos)
        << sent.screen;

    std::string out;
    EXPECT_TRUE(ReadUntil(receiver_.out, out, "(File_Trans) Connection closed.\n")) << out;
    ::kill(receiver_.pid, SIGINT);
    const auto received = FinishCli(receiver_);
    // The receiver's standard error holds only the start line, because no progress line goes into
    // a pipe.
    EXPECT_EQ(receiverErr_ + received.err, "lockwarden-cli: receiving files on port " +
                                               std::to_string(port) + " into " +
                                               (home_ / "Downloads").string() +
                                               " (Ctrl-C stops)\n");
    EXPECT_EQ(ReadFile(home_ / "Downloads" / "data.bin"), PatternBytes(300000));
}

TEST_F(TransferCommand, FailuresExitWithTheFileErrorCode) {
    WriteFile(sources_ / "a.txt", "a");
    // A port nobody listens on: take a free one from a receiver that then stops.
    const unsigned short port = StartReceiver();
    ::kill(receiver_.pid, SIGINT);
    // Waits for the stopped receiver, so nothing listens on its port when the send runs.
    FinishCli(receiver_);

    auto r = RunCli(InHome({"transfer", "send", (sources_ / "a.txt").string(), "127.0.0.1",
                            "--port", std::to_string(port)}));
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_NE(r.out.find("(File_Trans) Failed to connect to send file.\nThe user receiving the "
                         "file must check 'Allow receive'.\n"),
              std::string::npos)
        << r.out;

    // A host name is refused, because only an IP address is accepted.
    r = RunCli(InHome({"transfer", "send", (sources_ / "a.txt").string(), "receiver.example"}));
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_NE(r.out.find("'receiver.example' is not an IP address."), std::string::npos) << r.out;

    // A source that is not there is a file error too.
    r = RunCli(InHome({"transfer", "send", (sources_ / "missing").string(), "127.0.0.1"}));
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_NE(r.err.find("is not a file that can be sent"), std::string::npos) << r.err;
}

// A folder that is not there is told at once, not at the first file that arrives.
TEST_F(TransferCommand, ReceiveRefusesAMissingDownloadsFolderAtTheStart) {
    const CliProcess process = StartCli(InHome({"transfer", "receive", "--port", "0", "--bind",
                                                "127.0.0.1", "--downloads",
                                                (home_ / "missing").string()}));
    // A receiver that starts listening all the same is stopped, and the test fails.
    std::string err;
    // A receiver that started anyway is stopped so that its run ends, and the assertions below
    // then fail on its exit code and error text.
    if (ReadUntil(process.err, err, "(Ctrl-C stops)")) ::kill(process.pid, SIGINT);
    auto r = FinishCli(process);
    // Joins the error text read while waiting to whatever came after it.
    r.err = err + r.err;
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.err, "lockwarden-cli: downloads folder not found: " + (home_ / "missing").string() +
                         "\n");
    EXPECT_EQ(r.out, "");
}

// The name a sender announces is shown in the log escaped: it cannot drive the terminal.
TEST_F(TransferCommand, AnnouncedNamesAreShownEscaped) {
    const unsigned short port = StartReceiver();
    ASSERT_NE(port, 0);
    const std::string name = "bill\xc2\x9b" "2J\xe2\x80\xaetxt.exe";
    WriteFile(sources_ / name, "x");
    const auto sent = RunCli(InHome({"transfer", "send", (sources_ / name).string(), "127.0.0.1",
                                     "--port", std::to_string(port)}));
    EXPECT_EQ(sent.exitCode, 0) << sent.err;
    std::string out;
    EXPECT_TRUE(ReadUntil(receiver_.out, out, "(File_Trans) Connection closed.\n")) << out;
    ::kill(receiver_.pid, SIGINT);
    FinishCli(receiver_);
    EXPECT_NE(out.find("(File_Trans) File 'bill\\u009b2J\\u202etxt.exe' received.\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(ReadFile(home_ / "Downloads" / name), "x");
}

TEST_F(TransferCommand, PasswordComesFromTheUsualSourcesOnly) {
    WriteFile(sources_ / "a.txt", "a");
    // Built without InHome, which would supply a password.
    CliRun run({"transfer", "send", (sources_ / "a.txt").string(), "127.0.0.1"});
    run.extraVariables.push_back("LOCKWARDEN_HOME=" + home_.path().string());
    const auto r = RunCli(run);  // no variable, no file, no terminal
    // With no password source the command is a usage error and prints nothing.
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "");
}

}  // namespace
}  // namespace lockwarden::test
