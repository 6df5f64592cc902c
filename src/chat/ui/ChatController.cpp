#include "chat/ui/ChatController.h"

#include "app/MainDialog.h"
#include "chat/ui/ChatWindow.h"

#include <QAction>

namespace lockwarden {

ChatController::ChatController(MainDialog& dialog) : dialog_(dialog) {
    // Found by their object names: the main window's generated form belongs to src/app.
    for (const auto& [name, mode] : {std::pair{"actionChatServer", ChatMode::Server},
                                     std::pair{"actionChatClient", ChatMode::Client}}) {
        if (auto* action = dialog.findChild<QAction*>(name)) {
            connect(action, &QAction::triggered, this, [this, mode] {
                ChatWindow window(mode, &dialog_);
                window.exec();
            });
        }
    }
}

}  // namespace lockwarden
