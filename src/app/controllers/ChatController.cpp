/*
 * Wires the two chat menu actions to a modal chat window. Each lambda captures its own mode,
 * builds a ChatWindow parented to the main window, and blocks in exec until that window closes.
 */
#include "app/controllers/ChatController.h"

#include "app/MainDialog.h"
#include "chat/ui/ChatWindow.h"
#include "ui_MainDialog.h"

#include <QAction>

namespace lockwarden {

ChatController::ChatController(MainDialog& dialog) : dialog_(dialog) {
    Ui::MainDialog& controls = dialog.Controls();
    for (const auto& [action, mode] : {std::pair{controls.actionChatServer, ChatMode::Server},
                                       std::pair{controls.actionChatClient, ChatMode::Client}}) {
        connect(action, &QAction::triggered, this, [this, mode] {
            ChatWindow window(mode, &dialog_);
            window.exec();
        });
    }
}

}  // namespace lockwarden
