/*
 * Runs the secure chat window as either a chat server or a client, and lets it send or receive
 * encrypted files beside the chat. The constructor builds the form, hides the other mode's
 * controls and sets the starting texts. CreateServer or ConnectToServer then starts a ChatServer
 * or ChatClient with the checked chat password. Connecting and the address service calls go
 * through RunRequest with a second callback that takes the result. Callbacks from the server,
 * client, FileReceiver and FileSender are posted to the window's thread with PostToWindow, and
 * every line lands in AppendChatLog. BeforeClose stops transfers and says goodbye, and the
 * destructor then releases the workers and overwrites the password and the log.
 */
#include "chat/ui/ChatWindow.h"

#include "chat/ChatAddresses.h"
#include "chat/ChatClient.h"
#include "chat/ChatProtocol.h"
#include "chat/ChatServer.h"
#include "chat/ChatSettings.h"
#include "chat/FileReceiver.h"
#include "chat/FileSender.h"
#include "cipher/KeyDerivation.h"
#include "platform/AppFolder.h"
#include "platform/Password.h"
#include "platform/Utf8.h"
#include "platform/ui/EditText.h"
#include "platform/ui/FileChooser.h"
#include "platform/ui/MessageBox.h"
#include "platform/Settings.h"
#include "platform/ui/PasswordFields.h"
#include "platform/ui/PostToWindow.h"
#include "platform/ui/Sound.h"
#include "ui_ChatWindow.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTextCharFormat>
#include <QTextCursor>

namespace lockwarden {

namespace {

// The log's green, and the red the steganography window uses for bad news, lighter for the
// dark background.
const QColor kLogColour(53, 158, 58);
// Used by AppendChatLog for Tone::Failure lines; every other line is drawn in kLogColour.
const QColor kFailureColour(235, 80, 80);

// A box takes no more than what is read from it: a character beyond would be dropped unseen.
constexpr std::size_t kNicknameRead = 15;
constexpr std::size_t kMessageRead = 2046;
constexpr int kServerAddressTyped = 18;
constexpr std::size_t kServerAddressRead = 17;
constexpr std::size_t kServerNicknameRead = 15;
// An answer longer than any address is cut before it reaches a field.
constexpr std::size_t kAddressAnswerCharacters = 64;

// The explicit size means no terminating NUL is looked for, so every byte of `text` is converted.
QString FromUtf8(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// The field's text as UTF-8, cut by FirstCharacters to `characters`; nicknames, for example, are
// read as at most kNicknameRead.
std::string FieldText(const QLineEdit* field, std::size_t characters) {
    return FirstCharacters(field->text().toStdString(), characters);
}

// Markers are found anywhere in a line, not only at its start.
bool Contains(const std::string& text, std::string_view marker) { return text.find(marker) != std::string::npos; }

}  // namespace

// An explicit `port` wins; otherwise ChatPortSetting reads it from the Settings folder.
// BuildControls must run before anything touches ui_.
ChatWindow::ChatWindow(ChatMode mode, QWidget* parent, std::optional<unsigned short> port)
    : WorkerDialog(parent), mode_(mode),
      port_(port ? *port : chat::ChatPortSetting(AppFolder() / "Settings")) {
    const bool server = mode_ == ChatMode::Server;
    setWindowTitle(server ? "Secure Chat Server (AES-256 encryption)" : "Secure Chat Client (AES-256 encryption)");
    BuildControls();
    // Kept in a member so the SendIp and GetIp requests can copy it by value into their worker
    // lambdas.
    serviceBase_ = ServiceBase(AppFolder() / "Settings");
    // A default nickname such as "User_" plus RandomString(2), which the user may overwrite before
    // starting.
    ui_.nickname->setText(QString::fromStdString((server ? "Server_" : "User_") + RandomString(2)));
    if (server) {
        ui_.ipsLan->setText(QString::fromStdString(chat::LanAddressesText(chat::LanAddresses())));
        AppendChatLog(Spacing::Double,
                      "You must send your IP address so that the rest of the users can receive it when they "
                      "press 'Get IP':\r\nEnter 'Your Nickname' and press 'Send IP' button.");
    } else {
        ui_.ipServer->setText("127.0.0.1");
        AppendChatLog(Spacing::Double,
                      "You must receive the Server IP address before attempting to connect:\r\nEnter Nickname "
                      "of the Server user in the 'Server Nickname' field and press 'Get IP' button.");
    }
    // Both stay disabled until CreateServer succeeds or Connected reports a connection, which
    // enable them.
    ui_.message->setEnabled(false);
    ui_.getUsersIps->setEnabled(false);
    ui_.ipUser->setText("127.0.0.1");
}

// BeforeClose must run first: it stops the transfers and says goodbye while the client and server
// still exist. Waiting for requests keeps a worker's completion callback from reaching a destroyed
// window.
ChatWindow::~ChatWindow() {
    BeforeClose();
    WaitForRequests();
    // Their threads report to this window: they end before it does.
    receiver_.reset();
    sender_.reset();
    // The connection's thread may still hold the client while it ends.
    client_.reset();
    // The field is overwritten before the widget goes, and the chat password is overwritten in
    // place with 'X', keeping its length.
    ui_.password->setText(QString(56, QChar('Z')));
    std::string& password = chatPassword_.get();
    password.assign(password.size(), 'X');
    // The log holds every shown line, so it is wiped before it is cleared.
    WipeString(chatLog_);
    chatLog_.clear();
}

// `form` is local; after setupUi(this) the widgets belong to the dialog, and ui_ keeps plain
// pointers to them.
void ChatWindow::BuildControls() {
    const bool server = mode_ == ChatMode::Server;
    Ui::ChatWindow form;
    form.setupUi(this);
    // The order must match the members of ui_, which is filled by position.
    ui_ = {form.conversation, form.message,        form.nickname,      form.password,
           form.hide,         form.ipInternet,     form.sendIp,        form.ipsLan,
           form.ipServer,     form.getIp,          form.serverNickname, form.getUsersIps,
           form.createServer, form.connectServer,  form.transfer,      form.chooseFile,
           form.file,         form.ipUser,         form.allowReceive,  form.send,
           form.close};
    // What the form cannot say: the dark boxes, the limits the chat's rules set and the keys
    // the message box answers.
    DarkTextBox(ui_.conversation, kLogColour);
    DarkTextBox(ui_.message, QColor(255, 255, 153));
    // A paste that would pass kMessageRead is refused whole, with the given explanation, rather
    // than cut.
    RefuseLongerText(ui_.message, {static_cast<int>(kMessageRead), "a message",
                                   "Nothing was pasted: shorten the text, or send it in several messages."});
    TabMovesFocus(ui_.message);
    // Lets eventFilter catch Enter in the message box before it types a line break.
    ui_.message->installEventFilter(this);
    const TextLimit nickname{static_cast<int>(kNicknameRead), "a nickname",
                             "Nothing was pasted: choose a shorter nickname."};
    RefuseLongerText(ui_.nickname, nickname);
    RefuseLongerText(ui_.serverNickname, nickname);
    // The password box's limit comes from kPasswordFieldCharacters, shared with the password
    // fields.
    ui_.password->setMaxLength(static_cast<int>(kPasswordFieldCharacters));
    ui_.ipServer->setMaxLength(kServerAddressTyped);
    ui_.ipUser->setMaxLength(kServerAddressTyped);

    // The window has both modes' controls; the other mode's stay hidden.
    const std::vector<QWidget*> otherMode =
        server ? std::vector<QWidget*>{ui_.connectServer, form.ipServerLabel, ui_.ipServer, ui_.getIp,
                                       form.serverNicknameLabel, ui_.serverNickname}
               : std::vector<QWidget*>{ui_.createServer, form.ipInternetLabel, ui_.ipInternet, ui_.sendIp,
                                       form.ipsLanLabel, ui_.ipsLan};
    for (QWidget* other : otherMode) other->hide();

    // The hide checkbox masks the password box, and its state is remembered under
    // kHideChatPassword.
    HidePasswordsWith(ui_.hide, {ui_.password}, setting::kHideChatPassword);
    connect(ui_.createServer, &QPushButton::clicked, this, &ChatWindow::CreateServer);
    connect(ui_.connectServer, &QPushButton::clicked, this, &ChatWindow::ConnectToServer);
    connect(ui_.getUsersIps, &QPushButton::clicked, this, &ChatWindow::GetUsersIps);
    connect(ui_.sendIp, &QPushButton::clicked, this, &ChatWindow::SendIp);
    connect(ui_.getIp, &QPushButton::clicked, this, &ChatWindow::GetIp);
    // Close goes through reject, the same path as the window's own close, so BeforeClose handles
    // both.
    connect(ui_.close, &QPushButton::clicked, this, &QDialog::reject);
    connect(ui_.chooseFile, &QPushButton::clicked, this, &ChatWindow::ChooseFileToSend);
    connect(ui_.allowReceive, &QCheckBox::toggled, this, &ChatWindow::AllowReceiveToggled);
    connect(ui_.send, &QPushButton::clicked, this, &ChatWindow::SendFile);
}

// Only the first marker found plays a sound, tested in the order leave, join, end: a line holding
// both a leave and a join marker plays only the leave sound.
void ChatWindow::AppendChatLog(Spacing spacing, const std::string& text, Tone tone) {
    if (Contains(text, chat::LeaveMarker)) {
        PlaySound(Sound::LeaveLine);
    } else if (Contains(text, chat::JoinMarker)) {
        PlaySound(Sound::JoinLine);
    } else if (Contains(text, chat::EndMarker)) {
        PlaySound(Sound::ChatEnded);
    }
    // Single spacing adds one CRLF and double adds two: "Hi" with Spacing::Double is stored as
    // "Hi\r\n\r\n".
    const std::string added = text + (spacing == Spacing::Single ? "\r\n" : "\r\n\r\n");
    // chatLog_ keeps the raw text; only the displayed copy goes through TextForDisplay.
    chatLog_ += added;
    // Appended rather than shown whole each time: a long chat must not grow slower line by line.
    QTextCursor cursor(ui_.conversation->document());
    cursor.movePosition(QTextCursor::End);
    // The log is green, the colour of good news: a failure must not read as one.
    QTextCharFormat format;
    format.setForeground(tone == Tone::Failure ? kFailureColour : kLogColour);
    cursor.insertText(TextForDisplay(FromUtf8(added)), format);
    ui_.conversation->moveCursor(QTextCursor::End);
    // Scrolls to the bottom, so the newest line stays in view even when the user had scrolled up.
    ui_.conversation->verticalScrollBar()->setValue(ui_.conversation->verticalScrollBar()->maximum());
}

std::string ChatWindow::Nickname() const { return FieldText(ui_.nickname, kNicknameRead); }

// Returns true only when AcceptPassword takes the box's text, which then becomes the chat password
// used by the server, client and transfers.
bool ChatWindow::CheckChatPassword(const QString& purpose) {
    WipedString typed;
    const PasswordRule rule{.whenEmpty = ("Please enter the password to " + purpose).toStdString()};
    if (!AcceptPassword(this, ui_.password, nullptr, rule, typed)) {
        // A refused password replaces the chat's one all the same, overwritten; an empty box
        // leaves it as it was.
        if (!typed.get().empty()) chatPassword_.get().assign(typed.get().size(), 'X');
        return false;
    }
    // The typed copy is a WipedString, so the only lasting copy is chatPassword_.
    chatPassword_.get() = typed.get();
    return true;
}

// The nickname is checked before the password, and nickname_ and nickTag_ change only when both
// pass; nickTag_ ("[Bob]" for Bob) lets Received recognise a client's own line.
bool ChatWindow::BeginSession(const QString& nicknameWarning) {
    const std::string nickname = Nickname();
    if (nickname.empty()) {
        MessageBox::Warning(this, "Nickname required", nicknameWarning);
        return false;
    }
    if (!CheckChatPassword("encrypt and decrypt chat messages.")) return false;
    nickname_ = nickname;
    nickTag_ = "[" + nickname + "]";
    return true;
}

void ChatWindow::CreateServer() {
    if (!BeginSession("Please enter your Nickname.")) return;
    // The callback runs on the server's thread; it copies the text and posts the work to the
    // window's thread.
    server_ = std::make_unique<chat::ChatServer>(
        chatPassword_.get(), chat::ChatEvents{[this](const std::string& text, bool decrypted) {
            PostToWindow(this, [this, text, decrypted] { Received(text, decrypted); });
        }});
    // Start returns an error text; an empty one means the server is listening.
    if (!server_->Start(port_).empty()) {
        server_.reset();
        PlaySound(Sound::ChatEnded);
        MessageBox::Error(this, "Error", "Unable to initialise the server.");
        return;
    }
    // Later messages use the port the server reports, not the one asked for.
    port_ = server_->Port();
    // Nickname and password are locked for the rest of the server's life.
    ui_.nickname->setEnabled(false);
    ui_.password->setEnabled(false);
    ui_.createServer->setEnabled(false);
    AppendChatLog(Spacing::Double, "Secure Chat Server started.\r\nWaiting for users ...");
    PlaySound(Sound::ChatServerStarted);
    ui_.message->setEnabled(true);
    ui_.getUsersIps->setEnabled(true);
}

// Plays one sound per line: one for a line that failed to decrypt, another for a decrypted line
// that is not the client's own.
void ChatWindow::Received(const std::string& text, bool decrypted) {
    if (!decrypted) {
        PlaySound(Sound::Undecryptable);
    } else if (mode_ == ChatMode::Server || !text.starts_with(nickTag_)) {
        // A client's own line comes back through the server: it is not news to its writer.
        PlaySound(Sound::LineDecrypted);
        // Once any line from someone else decrypts, the password hint below is never given.
        othersDecrypted_ = true;
    }
    // What did not decrypt is shown marked, never as a member's line; control characters and
    // line breaks inside a line are shown as escapes.
    AppendChatLog(Spacing::Double, chat::ShownText(text, decrypted));
    // The hint is given once per connection, since ConnectToServer resets both flags. Address
    // replies arrive as text that does not decrypt, so they must not trigger it.
    if (mode_ == ChatMode::Client && !decrypted && !othersDecrypted_ && !passwordHintGiven_ &&
        !chat::IsAddressReply(text)) {
        passwordHintGiven_ = true;
        AppendChatLog(Spacing::Single,
                      "Lines from the others do not decrypt: your password probably differs from theirs.",
                      Tone::Failure);
    }
}

// Connection controls are turned off together while connecting or connected, and back on after a
// failure or a closed connection.
void ChatWindow::EnableConnectControls(bool enabled) {
    for (QWidget* control : std::initializer_list<QWidget*>{ui_.nickname, ui_.password, ui_.ipServer,
                                                           ui_.serverNickname, ui_.getIp, ui_.connectServer}) {
        control->setEnabled(enabled);
    }
}

// A close while not connected, or one that follows the window's own shutdown, logs nothing.
// LastError is read before the client is released, since it names the reason.
void ChatWindow::ConnectionClosed() {
    if (!connected_ || shutDown_) return;
    connected_ = false;
    const std::string reason = client_ ? client_->LastError() : std::string();
    // The connection's thread has ended; the client is released off this call.
    client_->Disconnect();
    client_.reset();
    // For example: "The Chat Server closed the connection. Press 'Connect to Chat Server' to
    // connect again."
    AppendChatLog(Spacing::Single,
                  (reason.empty() ? std::string("The Chat Server closed the connection.") : reason) +
                      " Press 'Connect to Chat Server' to connect again.",
                  Tone::Failure);
    PlaySound(Sound::ChatEnded);
    ui_.message->setEnabled(false);
    ui_.getUsersIps->setEnabled(false);
    EnableConnectControls(true);
}

// The nickname and password are checked first, then the address; the connection itself runs on a
// worker.
void ChatWindow::ConnectToServer() {
    if (!BeginSession("Please enter your Nickname")) return;
    const std::string address = FieldText(ui_.ipServer, kServerAddressRead);
    if (address.empty()) {
        MessageBox::Warning(this, "Server IP address required",
                            "Please enter the Server IP address you want to connect.");
        return;
    }
    EnableConnectControls(false);
    AppendChatLog(Spacing::Single, "Establishing secure connection to the Chat Server ...");
    // Paints the log now, so the "Establishing" line shows while the connection is being made.
    ui_.conversation->repaint();

    // Shared so the worker's lambda holds its own reference: the client outlives a reset of
    // client_ until Connect returns.
    client_ = std::make_shared<chat::ChatClient>(
        nickname_, chatPassword_.get(),
        [this](const std::string& text, bool decrypted) {
            PostToWindow(this, [this, text, decrypted] { Received(text, decrypted); });
        },
        [this] { PostToWindow(this, [this] { ConnectionClosed(); }); });
    othersDecrypted_ = false;
    passwordHintGiven_ = false;
    connecting_ = true;
    // Written by the worker and read by the completion callback, which both share this heap value.
    auto success = std::make_shared<bool>(false);
    RunRequest([client = client_, address, port = port_, success] {
                  // The typed dotted address is connected to directly: a reverse lookup of it
                  // fails for most home and office addresses.
                  *success = client->Connect(address, port, false).empty();
              },
              [this, success, address] { Connected(*success, address); });
}

// Clears connecting_ in every case. A success with no close pending marks the session connected
// and announces the join through the server.
void ChatWindow::Connected(bool success, const std::string& address) {
    connecting_ = false;
    if (success && !CloseAsked()) {
        connected_ = true;
        AppendChatLog(Spacing::Double, "Successful connection to Chat Server.");
        ui_.message->setEnabled(true);
        ui_.getUsersIps->setEnabled(true);
        SendChatText(std::string(chat::JoinMarker));
        return;
    }
    if (success) return;  // closing: BeforeClose() says goodbye
    client_.reset();
    AppendChatLog(Spacing::Single, "Unable to establish a connection to the Chat Server at IP " + address + ":" +
                                       std::to_string(port_), Tone::Failure);
    PlaySound(Sound::ChatEnded);
    EnableConnectControls(true);
}

// An empty `text` means the message box's text, read with CRLF line breaks and cut to kMessageRead
// characters; a non-empty one, such as the join marker, is sent as given.
void ChatWindow::SendChatText(std::string text) {
    if (text.empty()) {
        text = FirstCharacters(ReadCrLf(ui_.message), kMessageRead);
        if (text.empty()) return;
    }
    // Records whether the box held the text, so a marker sent by code does not clear what the user
    // has typed.
    const bool typed = ui_.message->isEnabled() && !ui_.message->toPlainText().isEmpty();
    if (mode_ == ChatMode::Server) {
        // The server's box is emptied before sending, even when no server is running.
        ui_.message->clear();
        if (!server_) return;
        if (server_->Say(nickname_, text)) {
            AppendChatLog(Spacing::Single, "Unable to send message. Check if a server is running.", Tone::Failure);
            PlaySound(Sound::NotSentOrPosted);
        }
        // The server's own line is shown directly, since nothing relays it back to the server.
        AppendChatLog(Spacing::Double, nickTag_ + " " + text);
        return;
    }
    // Nothing is shown on success: the line appears when the server relays it back.
    if (client_ && connected_ && client_->Say(text)) {
        // Cleared only for typed text, so a join marker leaves the box untouched.
        if (typed) ui_.message->clear();
        return;
    }
    // A line that did not go stays in the box, to be sent again; the log says why.
    const std::string reason = client_ ? client_->LastError() : std::string();
    // The client's LastError, when there is one, is added after the fixed text.
    AppendChatLog(Spacing::Single,
                  "Unable to send message. Check server connection." + (reason.empty() ? "" : " " + reason),
                  Tone::Failure);
    PlaySound(Sound::NotSentOrPosted);
}

// Enter is always consumed in the message box, even when it is empty, so no blank line is ever
// typed there.
bool ChatWindow::eventFilter(QObject* watched, QEvent* event) {
    // Enter sends; the line break it would type is not kept in the emptied box.
    if (watched == ui_.message && IsSendKey(event)) {
        if (!ui_.message->toPlainText().isEmpty()) {
            PlaySound(Sound::EnterPressed);
            SendChatText({});
        }
        return true;
    }
    return WorkerDialog::eventFilter(watched, event);
}

// On the server the list comes from the server's own users, one per line, or "No users IPs" when
// there are none or no server.
void ChatWindow::GetUsersIps() {
    if (mode_ == ChatMode::Server) {
        const auto users = server_ ? server_->Users() : std::vector<std::string>{};
        std::string text = users.empty() ? "No users IPs" : "All users IPs:\r\n";
        for (const auto& entry : users) text += entry + "\r\n";
        AppendChatLog(Spacing::Single, text);
        return;
    }
    // The answer comes back through the connection, as a text that does not decrypt.
    if (!client_ || !connected_ || !client_->RequestAddresses()) {
        // The request could not go out: the client is missing, not connected, or RequestAddresses
        // refused.
        AppendChatLog(Spacing::Single, "Unable to send message. Check server connection.", Tone::Failure);
    }
}

// Registers the nickname with the address service on a worker; the button stays off until the
// answer comes back, so only one request runs at a time.
void ChatWindow::SendIp() {
    const std::string nickname = Nickname();
    if (nickname.empty()) {
        MessageBox::Warning(this, "Nickname required", "Please enter your Nickname.");
        return;
    }
    ui_.sendIp->setEnabled(false);
    auto answer = std::make_shared<chat::ChatAddressAnswer>();
    RunRequest([base = serviceBase_, nickname, answer] { *answer = chat::RegisterChatAddress(base, nickname); },
              [this, nickname, answer] {
                  ui_.sendIp->setEnabled(true);
                  // A negative status means the service could not be reached; a missing first line
                  // means it answered without an address.
                  if (answer->status < 0) {
                      MessageBox::Warning(this, "Connection Error",
                                          "Unable to get your Internet IP address.\r\nPlease check your Internet "
                                          "connection and firewall.");
                      return;
                  }
                  if (!answer->firstLine) {
                      MessageBox::Warning(this, "File Error", "Unable to get your Internet IP address.");
                      return;
                  }
                  PlaySound(Sound::ServiceAnswered);
                  // Cut to kAddressAnswerCharacters before it reaches the field and the log.
                  const std::string address = FirstCharacters(*answer->firstLine, kAddressAnswerCharacters);
                  ui_.ipInternet->setText(FromUtf8(address));
                  AppendChatLog(Spacing::Double,
                                "Your IP address ( " + address +
                                    " ) as Chat Server has been sent and stored on the Internet.\r\nUsers "
                                    "Clients can receive this address to connect to your Chat Server following "
                                    "this procedure before attempting to connect:\r\n1.- Enter Nickname '" +
                                    nickname + "' in the 'Server Nickname' field.\r\n2.- Press 'Get IP' button.");
              });
}

// Asks the address service for the server nickname's address and puts the answer in the server
// address field.
void ChatWindow::GetIp() {
    const std::string serverNickname = FieldText(ui_.serverNickname, kServerNicknameRead);
    if (serverNickname.empty()) {
        MessageBox::Warning(this, "Server Nickname required",
                            "Please enter the Server Nickname you want to connect to get the IP address.");
        return;
    }
    ui_.getIp->setEnabled(false);
    auto answer = std::make_shared<chat::ChatAddressAnswer>();
    RunRequest([base = serviceBase_, serverNickname, answer] {
                  *answer = chat::FetchChatAddress(base, serverNickname);
              },
              [this, answer] {
                  // Connecting meanwhile disabled it for good.
                  ui_.getIp->setEnabled(!connected_ && !connecting_);
                  // Same checks as SendIp: a negative status is a failed request, and no first
                  // line means no address.
                  if (answer->status < 0) {
                      MessageBox::Warning(this, "Connection Error",
                                          "Unable to get Server IP address.\r\nPlease check your Internet "
                                          "connection and firewall.\r\n\r\nIt's also possible that the Chat "
                                          "Server is currently inactive.");
                      return;
                  }
                  if (!answer->firstLine) {
                      MessageBox::Warning(this, "File Error", "Unable to get Server IP address.");
                      return;
                  }
                  PlaySound(Sound::ServiceAnswered);
                  ui_.ipServer->setText(FromUtf8(FirstCharacters(*answer->firstLine, kAddressAnswerCharacters)));
              });
}

// Runs once, guarded by shutDown_. Transfers stop first, then the server sends the end marker
// before stopping, or the client disconnects.
void ChatWindow::BeforeClose() {
    if (shutDown_) return;
    shutDown_ = true;
    if (receiver_) receiver_->Stop(false);
    if (sender_) sender_->Cancel();
    if (server_ && server_->Ready()) {
        server_->Say(nickname_, std::string(chat::EndMarker));
        server_->Stop();
    } else if (client_ && connected_) {
        // Disconnect announces the leave before the socket closes.
        client_->Disconnect();
        // Cleared so that the ConnectionClosed posted by the ending connection returns without
        // logging.
        connected_ = false;
    }
}

// Each callback posts to the window's thread, as TransferEvents requires; `received` and
// `progress` are left empty, so those events are not shown.
chat::TransferEvents ChatWindow::TransferReports() {
    chat::TransferEvents events;
    events.log = [this](const std::string& line) {
        PostToWindow(this, [this, line] { AppendChatLog(Spacing::Single, line); });
    };
    events.sound = [this](int sound) { PostToWindow(this, [sound] { PlaySound(static_cast<Sound>(sound)); }); };
    // Send comes back only when receiving is off and a file is still chosen.
    events.finished = [this](bool) {
        PostToWindow(this, [this] { ui_.send->setEnabled(!ui_.allowReceive->isChecked() && !ui_.file->text().isEmpty()); });
    };
    return events;
}

// Send is enabled only when enabled is true, a file is chosen and no send is running.
void ChatWindow::EnableSendControls(bool enabled) {
    ui_.chooseFile->setEnabled(enabled);
    ui_.ipUser->setEnabled(enabled);
    ui_.send->setEnabled(enabled && !ui_.file->text().isEmpty() && !(sender_ && sender_->Busy()));
}

void ChatWindow::ChooseFileToSend() {
    ChooserRequest request;
    request.title = "Select file to send";
    request.filters = {{"All files", "*.*"}};
    request.proposedName = ui_.file->text();
    if (const auto chosen = ChooseFile(this, request)) {
        ShowPath(ui_.file, *chosen);
        ui_.file->selectAll();
        // A newly chosen file enables Send unless a send is already running.
        ui_.send->setEnabled(!(sender_ && sender_->Busy()));
    }
}

// Clearing the tick stops the receiver and brings the send controls back; setting it checks the
// password before the receiver starts.
void ChatWindow::AllowReceiveToggled(bool allowed) {
    if (!allowed) {
        if (receiver_) receiver_->Stop(true);
        EnableSendControls(true);
        return;
    }
    // Already receiving: a second tick event changes nothing.
    if (receiver_ && receiver_->Receiving()) return;
    if (!CheckChatPassword("decrypt received files.")) {
        // Blocks the toggled signal, so unticking here does not re-enter this slot and stop a
        // receiver.
        const QSignalBlocker quiet(ui_.allowReceive);
        ui_.allowReceive->setChecked(false);
        return;
    }
    // One window never sends while it receives.
    EnableSendControls(false);
    // Created once and reused by every later start.
    if (!receiver_) receiver_ = std::make_unique<chat::FileReceiver>(TransferReports());
    // The settings are read again on each start, so changes to the settings file apply without
    // reopening the window.
    const auto settings = chat::LoadTransferSettings(AppFolder() / "Settings");
    // A failure to listen is reported by the receiver itself (log line, sound 30); the tick
    // stays, and clearing it brings the send controls back.
    receiver_->Start(settings.port, AppFolder() / "Downloads", chatPassword_.get(), settings.limits);
}

// Checks the file, the address and the password in that order, then hands the file to the sender.
void ChatWindow::SendFile() {
    const std::filesystem::path file = PathFromText(ui_.file->text());
    std::error_code error;
    // The error_code overload reports a missing or unreadable path as false instead of throwing.
    if (ui_.file->text().isEmpty() || !std::filesystem::is_regular_file(file, error)) {
        MessageBox::Error(this, "File not found", "File not found.\r\nThe selected file doesn't exist.");
        return;
    }
    const std::string address = FieldText(ui_.ipUser, kServerAddressRead);
    if (address.empty()) {
        MessageBox::Warning(this, "User IP address required",
                            "Please enter the IP address of the user you want to send the file.");
        return;
    }
    // The running chat's password stays as it is when the send is refused.
    WipedString kept(chatPassword_.get());
    if (!CheckChatPassword("encrypt the file.")) {
        // The password from before this attempt is put back, because CheckChatPassword may have
        // overwritten it.
        chatPassword_.get() = kept.get();
        return;
    }
    // Created once and reused; its reports use the same posting callbacks as the receiver's.
    if (!sender_) sender_ = std::make_unique<chat::FileSender>(TransferReports());
    const auto settings = chat::LoadTransferSettings(AppFolder() / "Settings");
    if (sender_->Send(file, address, settings.port, chatPassword_.get(), settings.limits)) {
        // Send stays off until the sender's finished callback turns it back on.
        ui_.send->setEnabled(false);
    }
}

}  // namespace lockwarden
