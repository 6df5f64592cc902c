#include "app/controllers/PasswordsController.h"

#include "app/MainDialog.h"
#include "passwords/ui/PasswordsManager.h"
#include "platform/AppFolder.h"
#include "ui_MainDialog.h"

#include <QAction>
#include <QRect>
#include <QScreen>

#include <algorithm>

namespace lockwarden {

PasswordsController::PasswordsController(MainDialog& dialog) : dialog_(dialog) {
    connect(dialog_.Controls().actionPasswordsManager, &QAction::triggered, this,
            &PasswordsController::OpenManager);
    // Entries typed but not saved are asked about before a quit throws them away.
    dialog_.AddQuitCheck([this] { return !manager_ || !manager_->isVisible() || manager_->close(); });
}

PasswordsController::~PasswordsController() { delete manager_; }

void PasswordsController::OpenManager() {
    if (manager_ && manager_->isVisible()) return;
    // The closed manager was only hidden; its object goes now, and a fresh one starts locked.
    delete manager_;
    manager_ = new PasswordsManager(AppFolder());
    connect(manager_, &PasswordsManager::OpenChanged, this, [this](bool open) {
        dialog_.Controls().actionPasswordsManager->setEnabled(!open);
        // Back where the user came from.
        if (!open) dialog_.activateWindow();
    });
    // Over the main window, where the user's eyes are, not wherever the window manager puts
    // a new window.
    QRect place = manager_->frameGeometry();
    place.moveCenter(dialog_.frameGeometry().center());
    // A manager wider than the main window still starts whole on the screen.
    if (const QScreen* screen = dialog_.screen()) {
        const QRect room = screen->availableGeometry();
        place.moveLeft(std::max(room.left(), std::min(place.left(), room.right() - place.width())));
        place.moveTop(std::max(room.top(), std::min(place.top(), room.bottom() - place.height())));
    }
    manager_->move(place.topLeft());
    manager_->show();
}

}  // namespace lockwarden
