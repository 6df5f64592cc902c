#pragma once

#include <QObject>

namespace lockwarden {

class MainDialog;

// "Create Secure Chat (Server)" and "Connect to Secure Chat (Client)" open the chat window,
// modal, in the matching mode.
class ChatController : public QObject {
    Q_OBJECT

public:
    explicit ChatController(MainDialog& dialog);

private:
    MainDialog& dialog_;
};

}  // namespace lockwarden
