/*
 * The "Private Forums" menu item builds a ForumWindow on the stack over the main dialog and runs
 * it modally; the window is destroyed as soon as exec returns.
 */
#include "app/controllers/ForumsController.h"

#include "app/MainDialog.h"
#include "forums/ui/ForumWindow.h"
#include "ui_MainDialog.h"

#include <QAction>

namespace lockwarden {

ForumsController::ForumsController(MainDialog& dialog) : dialog_(dialog) {
    connect(dialog.Controls().actionForums, &QAction::triggered, this, [this] {
        ForumWindow window(&dialog_);
        window.exec();
    });
}

}  // namespace lockwarden
