#include "forums/ui/ForumsController.h"

#include "app/MainDialog.h"
#include "forums/ui/ForumWindow.h"

#include <QAction>

namespace lockwarden {

ForumsController::ForumsController(MainDialog& dialog) : dialog_(dialog) {
    // Found by its object name: the main window's generated form belongs to src/app.
    if (auto* action = dialog.findChild<QAction*>("actionForums")) {
        connect(action, &QAction::triggered, this, [this] {
            ForumWindow window(&dialog_);
            window.exec();
        });
    }
}

}  // namespace lockwarden
