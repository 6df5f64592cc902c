/*
 * Drives the chat window through its widgets, with a real ChatServer on loopback, engine
 * ChatClients as the other people and, once, a bare asio acceptor that takes the connection and
 * never reads. Every wait goes through Until, which turns this thread's event loop so the window's
 * queued work and log lines arrive. Checks look at the log text, which controls are enabled and
 * the message boxes that the fixture's ScriptedMessageBoxes records. Seen gathers what engine
 * participants heard behind a mutex, so the test thread can poll it while their callbacks keep
 * adding to it.
 */
#include "chat/ChatClient.h"
#include "chat/ChatProtocol.h"
#include "chat/ChatServer.h"
#include "chat/ui/ChatWindow.h"
#include "GuiTestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QColor>
#include <QTextDocument>
#include <QTextCursor>
#include <QTest>

#include <asio.hpp>

#include <mutex>

namespace lockwarden::test {
namespace {

using Box = ShownMessage;

// One password for the server, the window and the engine clients; the tests that need a mismatch
// type a different one into the window.
const std::string Password = "window chat password";

// What an engine participant saw, safe to read from the test's thread.
struct Seen {
    // Add runs in the participants' callbacks while Has is polled from the test thread, so both
    // take the lock.
    std::mutex mutex;
    std::string lines;
    void Add(const std::string& text) {
        std::lock_guard lock(mutex);
        lines += text + "\n";
    }
    // A plain substring search over everything gathered so far, so the order of arrival does not
    // matter.
    bool Has(const std::string& text) {
        std::lock_guard lock(mutex);
        return lines.find(text) != std::string::npos;
    }
};

// Runs the window's event loop until `done` holds, at most 60 s (only a failure waits that long).
template <typename Condition>
bool Until(Condition done) {
    // Bounded by 60 s of wall time, not by a number of turns, so a slow machine only waits longer.
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 60000) {
        // Events are handled for at most 20 ms per turn before the condition is looked at again.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    // The condition is evaluated once more, so one met during the last turn still counts as true
    // after the deadline.
    return done();
}

// Waits for the text instead of reading the log once, because most lines land only after the
// window's background work reports back.
bool LogHas(const ChatWindow& window, const std::string& text) {
    return Until([&] { return window.ChatLog().find(text) != std::string::npos; });
}

class ChatWindowTest : public testing::Test {
protected:
    // The app folder and its Settings folder exist before any window is built, so every window
    // reads its settings from the temporary folder.
    ChatWindowTest() {
        SetAppFolder(folder.path());
        std::filesystem::create_directories(folder / "Settings");
    }

    void StartServer() {
        // Server events go into serverSeen, which is declared before server, so the server is
        // destroyed first and its callback never outlives what it writes to.
        server = std::make_unique<chat::ChatServer>(
            Password, chat::ChatEvents{[this](const std::string& t, bool) { serverSeen.Add(t); }});
        // Port 0 lets the system pick a free port, read back through Port(); an empty string means
        // the start succeeded.
        ASSERT_EQ(server->Start(0, "127.0.0.1"), "");
    }

    // Sends as a user does: the text goes into the box and Return is pressed.
    static void Type(ChatWindow& window, const QString& line) {
        window.Ui().message->setPlainText(line);
        QTest::keyClick(window.Ui().message, Qt::Key_Return);
    }

    // The boxes are recorded, not shown, so the tests never block on a modal dialog and can
    // compare exactly what appeared.
    ScriptedMessageBoxes boxes;
    TempDir folder;
    Seen serverSeen;
    std::unique_ptr<chat::ChatServer> server;
};

TEST_F(ChatWindowTest, ClientConnectsSendsShowsTheOthersAndLeavesOnClose) {
    StartServer();
    // The third argument is the chat server's port, here the one the test server was given.
    auto window = std::make_unique<ChatWindow>(ChatMode::Client, nullptr, server->Port());
    window->show();
    const auto& ui = window->Ui();
    EXPECT_EQ(window->windowTitle(), "Secure Chat Client (AES-256 encryption)");
    EXPECT_TRUE(QRegularExpression("^User_[A-Za-z0-9]{2}$").match(ui.nickname->text()).hasMatch());
    EXPECT_EQ(ui.ipServer->text(), "127.0.0.1");
    EXPECT_EQ(ui.ipUser->text(), "127.0.0.1");
    EXPECT_TRUE(ui.createServer->isHidden());
    EXPECT_TRUE(ui.ipsLan->isHidden());
    EXPECT_FALSE(ui.connectServer->isHidden());
    EXPECT_FALSE(ui.message->isEnabled());
    EXPECT_FALSE(ui.getUsersIps->isEnabled());
    EXPECT_EQ(window->ChatLog(),
              "You must receive the Server IP address before attempting to connect:\r\nEnter Nickname of the "
              "Server user in the 'Server Nickname' field and press 'Get IP' button.\r\n\r\n");

    ui.nickname->setText("ann");
    ui.password->setText(QString::fromStdString(Password));
    ui.connectServer->click();
    // The whole log is streamed on failure, since the window's own wording is the best clue to
    // what went wrong.
    ASSERT_TRUE(LogHas(*window, "Successful connection to Chat Server.\r\n\r\n")) << window->ChatLog();
    EXPECT_TRUE(LogHas(*window, "[ann] *** Joins the chat ***\r\n\r\n"));
    EXPECT_TRUE(ui.message->isEnabled());
    EXPECT_FALSE(ui.password->isEnabled());
    EXPECT_FALSE(ui.connectServer->isEnabled());

    Type(*window, "hello there");
    EXPECT_TRUE(ui.message->toPlainText().isEmpty());
    EXPECT_TRUE(LogHas(*window, "[ann] hello there\r\n\r\n"));
    EXPECT_TRUE(Until([&] { return serverSeen.Has("[ann] hello there"); }));
    // Enter in an empty box sends nothing.
    Type(*window, "");
    // Empty text with Return leaves the box empty and adds no line.
    EXPECT_TRUE(ui.message->toPlainText().isEmpty());

    Seen bobSeen;
    chat::ChatClient bob("bob", Password, [&](const std::string& t, bool) { bobSeen.Add(t); });
    ASSERT_EQ(bob.Connect("127.0.0.1", server->Port()), "");
    ASSERT_TRUE(bob.Say("hi ann"));
    EXPECT_TRUE(LogHas(*window, "[bob] hi ann\r\n\r\n"));

    // The address reply comes back as plain text, shown as received.
    ui.getUsersIps->click();
    EXPECT_TRUE(LogHas(*window, "All users IPs:\r\n[ann] IP: 127.0.0.1\r\n[bob] IP: 127.0.0.1\r\n\r\n\r\n"));

    // Closing must reach bob as a leave message before the window is destroyed, so the wait sits
    // between reject and reset.
    window->reject();
    EXPECT_TRUE(Until([&] { return bobSeen.Has("[ann] *** Leaves the chat ***"); }));
    window.reset();
    EXPECT_TRUE(boxes.Shown().empty());
}

TEST_F(ChatWindowTest, PasswordRefusalsAnotherPasswordAndNoServer) {
    StartServer();
    ChatWindow window(ChatMode::Client, nullptr, server->Port());
    const auto& ui = window.Ui();
    // An empty password and then a four-character one are each refused with their own warning, in
    // that order, and the controls stay usable.
    ui.connectServer->click();
    ui.password->setText("abcd");
    ui.connectServer->click();
    EXPECT_EQ(boxes.Shown(), (std::vector<Box>{
                                 {"Password is required",
                                  "Please enter the password to encrypt and decrypt chat messages.",
                                  MessageIcon::Warning},
                                 {"Password length", "Password length should be at least 5 characters.",
                                  MessageIcon::Warning}}));
    EXPECT_TRUE(ui.nickname->isEnabled());
    EXPECT_TRUE(ui.connectServer->isEnabled());

    // Another password: the others' lines are shown as the hex that came, never their words.
    ui.password->setText("not the chat password");
    ui.connectServer->click();
    // With the wrong password the connection itself still succeeds; only the other people's lines
    // fail to decrypt.
    ASSERT_TRUE(LogHas(window, "Successful connection to Chat Server."));
    chat::ChatClient bob("bob", Password, [](const std::string&, bool) {});
    ASSERT_EQ(bob.Connect("127.0.0.1", server->Port()), "");
    ASSERT_TRUE(bob.Say("secret words"));
    EXPECT_TRUE(Until([&] {
        return QRegularExpression("\r\n\r\n\\(not from the chat\\) [0-9A-F]{96,}\r\n\r\n")
            .match(QString::fromStdString(window.ChatLog()))
            .hasMatch();
    })) << window.ChatLog();
    // The plaintext must never show: only the hex of what arrived.
    EXPECT_EQ(window.ChatLog().find("secret words"), std::string::npos);
    EXPECT_TRUE(LogHas(window, "Lines from the others do not decrypt: your password probably differs from theirs."));

    // The server stops: the window says so and offers "Connect" again.
    const auto port = server->Port();
    // The server's port is saved first, so a second window can aim at it once nobody listens
    // there.
    server->Stop();
    EXPECT_TRUE(LogHas(window, "The Chat Server closed the connection."));
    EXPECT_TRUE(Until([&] { return ui.connectServer->isEnabled(); }));
    EXPECT_FALSE(ui.message->isEnabled());

    // Nobody at the address: a log line, and the controls come back.
    ChatWindow lonely(ChatMode::Client, nullptr, port);
    lonely.Ui().password->setText(QString::fromStdString(Password));
    lonely.Ui().connectServer->click();
    EXPECT_TRUE(LogHas(lonely, "Unable to establish a connection to the Chat Server at IP 127.0.0.1:" +
                                   std::to_string(port) + "\r\n"));
    EXPECT_TRUE(Until([&] { return lonely.Ui().connectServer->isEnabled(); }));
    EXPECT_TRUE(lonely.Ui().password->isEnabled());
    // The log is green, the colour of good news; the failure is not.
    const auto colourOf = [&](ChatWindow& w, const QString& line) {
        // A line that cannot be found yields an invalid QColor, which the isValid assertions catch
        // before any colour is compared.
        QTextCursor at = w.Ui().conversation->document()->find(line);
        return at.isNull() ? QColor() : at.charFormat().foreground().color();
    };
    const QColor failure = colourOf(lonely, "Unable to establish a connection");
    const QColor success = colourOf(window, "Successful connection to Chat Server.");
    ASSERT_TRUE(failure.isValid());
    ASSERT_TRUE(success.isValid());
    EXPECT_GT(failure.red(), failure.green());
    EXPECT_GT(success.green(), success.red());
}

TEST_F(ChatWindowTest, ServerModeRelaysItsOwnLinesAndEndsTheChatOnClose) {
    // Port 0 in server mode; the port actually bound is read later through Port().
    auto window = std::make_unique<ChatWindow>(ChatMode::Server, nullptr, 0);
    const auto& ui = window->Ui();
    EXPECT_EQ(window->windowTitle(), "Secure Chat Server (AES-256 encryption)");
    EXPECT_TRUE(ui.connectServer->isHidden());
    EXPECT_TRUE(ui.serverNickname->isHidden());
    EXPECT_FALSE(ui.ipsLan->isHidden());
    ui.nickname->setText("host");
    ui.password->setText(QString::fromStdString(Password));
    ui.getUsersIps->click();  // disabled before the start: nothing happens
    ui.createServer->click();
    ASSERT_TRUE(LogHas(*window, "Secure Chat Server started.\r\nWaiting for users ...\r\n\r\n"));
    EXPECT_FALSE(ui.createServer->isEnabled());

    // With nobody connected a line is simply logged.
    Type(*window, "anyone?");
    EXPECT_TRUE(LogHas(*window, "[host] anyone?\r\n\r\n"));
    EXPECT_EQ(window->ChatLog().find("Unable to send"), std::string::npos);

    Seen aliceSeen;
    chat::ChatClient alice("alice", Password, [&](const std::string& t, bool) { aliceSeen.Add(t); });
    // Alice connects with the matching password, so her lines are expected in plain words in the
    // server's log.
    ASSERT_EQ(alice.Connect("127.0.0.1", window->Port()), "");
    EXPECT_TRUE(LogHas(*window, "[alice] *** Joins the chat ***\r\n\r\n"));
    ui.getUsersIps->click();
    EXPECT_TRUE(LogHas(*window, "All users IPs:\r\n[alice] IP: 127.0.0.1\r\n\r\n"));
    ASSERT_TRUE(alice.Say("hello host"));
    EXPECT_TRUE(LogHas(*window, "[alice] hello host\r\n\r\n"));
    Type(*window, "welcome");
    EXPECT_TRUE(Until([&] { return aliceSeen.Has("[host] welcome"); }));

    window->reject();
    // The window is destroyed before alice is checked: her reader may show the end message only
    // after the server is gone.
    window.reset();
    // Sent before the server stopped; alice's reader shows it when it gets to it.
    EXPECT_TRUE(Until([&] { return aliceSeen.Has("[host] *** End of chat. Server stopped ***"); }));
    EXPECT_TRUE(boxes.Shown().empty());
}

// A server that takes the connection and then stops reading: the line that could not go stays
// in the box, the log says why, and "Connect" is offered again.
TEST_F(ChatWindowTest, LineToAServerThatStopsReadingStaysInTheBox) {
    asio::io_context io;
    // A port-0 acceptor that is never read from stands in for a server that stops taking lines.
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address_v4("127.0.0.1"), 0});
    ChatWindow window(ChatMode::Client, nullptr, acceptor.local_endpoint().port());
    const auto& ui = window.Ui();
    ui.nickname->setText("ann");
    ui.password->setText(QString::fromStdString(Password));
    ui.connectServer->click();
    asio::ip::tcp::socket held(io);
    // Blocks this thread until the window's connection arrives; the click starts that connection
    // without waiting for it.
    acceptor.accept(held);
    ASSERT_TRUE(LogHas(window, "Successful connection to Chat Server."));
    const QString line(2000, QChar('w'));
    // Each 2,000-character line is sent until the log reports the failure, at most 20,000 times;
    // with nothing read, the buffers fill and the window's send limit trips.
    for (int i = 0; i < 20000 && window.ChatLog().find("Unable to send message") == std::string::npos; ++i) {
        Type(window, line);
    }
    EXPECT_TRUE(LogHas(window, "Unable to send message. Check server connection. The Chat Server has not taken a "
                               "line for 15 seconds; the connection was closed."));
    // The line that could not go is still in the box, so the user can send it again.
    EXPECT_EQ(ui.message->toPlainText(), line);
    EXPECT_TRUE(Until([&] { return ui.connectServer->isEnabled(); }));
}

}  // namespace
}  // namespace lockwarden::test

namespace lockwarden::test {
namespace {

// A port free at the moment: bound, read and let go.
unsigned short FreePort() {
    // The probe is closed when the function returns, so the port is only free at that moment;
    // another program could take it before it is used.
    asio::io_context io;
    asio::ip::tcp::acceptor probe(io, {asio::ip::make_address_v4("127.0.0.1"), 0});
    return probe.local_endpoint().port();
}

TEST_F(ChatWindowTest, FileTransferGroupSendsIntoTheOtherWindowsDownloads) {
    ScriptedChooser chooser;
    std::filesystem::create_directories(folder / "Downloads");
    // Both windows read this setting, so they meet on the same file-transfer port.
    WriteFile(folder / "Settings" / "lockwarden.ini", "FileTransferPort=" + std::to_string(FreePort()) + "\n");
    WriteFile(folder / "report.pdf", std::string(3000, 'r'));

    ChatWindow receiving(ChatMode::Client, nullptr, 1);
    // Ticking the box with no password is undone at once and records the box checked at the end of
    // the test.
    receiving.Ui().allowReceive->setChecked(true);  // no password yet: refused
    EXPECT_FALSE(receiving.Ui().allowReceive->isChecked());
    receiving.Ui().password->setText(QString::fromStdString(Password));
    receiving.Ui().allowReceive->setChecked(true);
    EXPECT_TRUE(LogHas(receiving, "(File_Trans) Allowed to receive files.\r\n"));
    // While receiving is allowed, choosing a file and the peer address are locked.
    EXPECT_FALSE(receiving.Ui().chooseFile->isEnabled());
    EXPECT_FALSE(receiving.Ui().ipUser->isEnabled());

    ChatWindow sending(ChatMode::Server, nullptr, 1);
    EXPECT_FALSE(sending.Ui().send->isEnabled());
    // The scripted chooser answers the next file dialog with this path and records the dialog's
    // title.
    chooser.answers.push_back(TextFromPath(folder / "report.pdf"));
    sending.Ui().chooseFile->click();
    ASSERT_EQ(chooser.requests.size(), 1U);
    EXPECT_EQ(chooser.requests[0].title, "Select file to send");
    EXPECT_TRUE(sending.Ui().send->isEnabled());
    sending.Ui().password->setText(QString::fromStdString(Password));
    sending.Ui().send->click();
    EXPECT_TRUE(LogHas(sending, "(File_Trans) File successfully sent.\r\n")) << sending.ChatLog();
    EXPECT_TRUE(LogHas(receiving, "(File_Trans) File 'report.pdf' received.\r\n")) << receiving.ChatLog();
    EXPECT_EQ(ReadFile(folder / "Downloads" / "report.pdf"), std::string(3000, 'r'));
    // Nothing encrypted is left beside the source.
    EXPECT_FALSE(std::filesystem::exists(folder / "report.pdf.lwf"));
    EXPECT_TRUE(Until([&] { return sending.Ui().send->isEnabled(); }));

    // Unticking gives back the sending controls.
    receiving.Ui().allowReceive->setChecked(false);
    EXPECT_TRUE(LogHas(receiving, "(File_Trans) NOT allowed to receive files.\r\n"));
    EXPECT_TRUE(receiving.Ui().chooseFile->isEnabled());
    EXPECT_TRUE(boxes.Shown() ==
                (std::vector<Box>{{"Password is required", "Please enter the password to decrypt received files.",
                                   MessageIcon::Warning}}));
}

// A paste is taken whole or refused with its length, never cut: the message box holds what is
// sent (2,046 characters, a line break counting two), a nickname what the chat uses (15).
TEST_F(ChatWindowTest, APasteTooLongIsRefusedWithItsLengthNeverCut) {
    ChatWindow window(ChatMode::Client, nullptr, 0);
    window.show();
    const auto& ui = window.Ui();
    // Enabled by hand, so the paste limits are tested with no server.
    ui.message->setEnabled(true);  // as once connected
    const QString message = "Nothing was pasted: shorten the text, or send it in several messages.";
    const QString nickname = "Nothing was pasted: choose a shorter nickname.";

    Paste(ui.message, QString(102400, 'x'));
    EXPECT_EQ(ui.message->toPlainText(), "");
    Paste(ui.message, "ab\n");
    // "ab\n" counts four, the line break two, so 4 + 2,042 makes exactly 2,046.
    Paste(ui.message, QString(2042, 'y'));  // 4 + 2,042 = 2,046: taken whole
    EXPECT_EQ(ReadCrLf(ui.message), "ab\r\n" + std::string(2042, 'y'));
    Paste(ui.message, "zz");
    QTest::keyClick(ui.message, Qt::Key_Z);  // one typed character too many only beeps
    EXPECT_EQ(ReadCrLf(ui.message), "ab\r\n" + std::string(2042, 'y'));
    ui.message->clear();
    Paste(ui.message, QString(1023, 'c'));
    // 1,023 + 682 × 2 = 2,387 is over 2,046, so the second paste is refused whole and only the c's
    // remain.
    Paste(ui.message, QString(682, '\n'));  // 1,023 + 682 line breaks of two = 2,387
    EXPECT_EQ(ui.message->toPlainText(), QString(1023, 'c'));

    for (QLineEdit* field : {ui.nickname, ui.serverNickname}) {
        field->clear();
        // Sixteen characters are refused, fifteen taken, in both nickname fields.
        Paste(field, "A_nickname_of_16");
        EXPECT_EQ(field->text(), "");
        Paste(field, "Nickname_of__15");
        EXPECT_EQ(field->text(), "Nickname_of__15");
    }
    // In order: the first paste (102,400), the two-character paste on a full box (2,046 + 2 =
    // 2,048), the line breaks (2,387), then one box per nickname field; the typed Z adds no box.
    EXPECT_EQ(boxes.Shown(), (std::vector<Box>{TooLong("102,400", "a message", "2,046", message),
                                               TooLong("2,048", "a message", "2,046", message),
                                               TooLong("2,387", "a message", "2,046", message),
                                               TooLong("16", "a nickname", "15", nickname),
                                               TooLong("16", "a nickname", "15", nickname)}));
}

}  // namespace
}  // namespace lockwarden::test
