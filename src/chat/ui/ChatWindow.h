#pragma once

#include "platform/ui/WorkerDialog.h"
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Secret.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace lockwarden {

namespace chat {
class ChatClient;
class ChatServer;
class FileReceiver;
class FileSender;
struct TransferEvents;
}  // namespace chat

enum class ChatMode { Server, Client };

// The "Secure Chat" window, as the chat server or as a client. The network runs on the
// engine's threads and on workers; what they report reaches the window through PostToWindow.
class ChatWindow : public WorkerDialog {
    Q_OBJECT

public:
    // `port`: the chat port; the "ChatPort" setting when not given.
    explicit ChatWindow(ChatMode mode, QWidget* parent = nullptr,
                        std::optional<unsigned short> port = std::nullopt);
    ~ChatWindow() override;

    struct Controls {
        QPlainTextEdit* conversation;
        QPlainTextEdit* message;
        QLineEdit* nickname;
        QLineEdit* password;
        QCheckBox* hide;
        QLineEdit* ipInternet;
        QPushButton* sendIp;
        QLineEdit* ipsLan;
        QLineEdit* ipServer;
        QPushButton* getIp;
        QLineEdit* serverNickname;
        QPushButton* getUsersIps;
        QPushButton* createServer;
        QPushButton* connectServer;
        QGroupBox* transfer;
        QPushButton* chooseFile;
        QLineEdit* file;
        QLineEdit* ipUser;
        QCheckBox* allowReceive;
        QPushButton* send;
        QPushButton* close;
    };
    const Controls& Ui() const { return ui_; }
    ChatMode Mode() const { return mode_; }
    // The transcript as the designed texts have it, "\r\n" line breaks.
    const std::string& ChatLog() const { return chatLog_; }
    unsigned short Port() const { return port_; }
    bool Connecting() const { return connecting_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    // The end or leave announcement, then the connection closes.
    void BeforeClose() override;

private:
    enum class Spacing { Single, Double };

    void BuildControls();
    enum class Tone { Normal, Failure };
    void AppendChatLog(Spacing spacing, const std::string& text, Tone tone = Tone::Normal);
    // Reads the password box into the chat password; warns and gives false when refused.
    bool CheckChatPassword(const QString& purpose);
    // The nickname and password checks of both start buttons; fixes the tag.
    bool BeginSession(const QString& nicknameWarning);
    void CreateServer();
    void ConnectToServer();
    void Connected(bool success, const std::string& address);
    void SendChatText(std::string text);
    void GetUsersIps();
    void SendIp();
    void GetIp();
    void Received(const std::string& text, bool decrypted);
    // The server closed the connection (or stopped taking lines): "Connect" is offered again.
    void ConnectionClosed();
    void EnableConnectControls(bool enabled);
    void ChooseFileToSend();
    void AllowReceiveToggled(bool allowed);
    void SendFile();
    // Log lines and sounds of the transfer engine, brought to this window's thread.
    chat::TransferEvents TransferReports();
    void EnableSendControls(bool enabled);
    std::string Nickname() const;

    ChatMode mode_;
    Controls ui_{};
    unsigned short port_;
    std::string serviceBase_;
    std::string nickname_;
    std::string nickTag_;
    WipedString chatPassword_;
    std::string chatLog_;
    std::unique_ptr<chat::ChatServer> server_;
    std::shared_ptr<chat::ChatClient> client_;
    bool connected_ = false;
    bool connecting_ = false;
    bool shutDown_ = false;
    // Whether a line of another user has decrypted yet, and whether the hint that the password
    // differs was given: lines from others that do not decrypt before any does point to it.
    bool othersDecrypted_ = false;
    bool passwordHintGiven_ = false;
    std::unique_ptr<chat::FileReceiver> receiver_;
    std::unique_ptr<chat::FileSender> sender_;
};

}  // namespace lockwarden
