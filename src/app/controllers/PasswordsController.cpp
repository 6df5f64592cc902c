#include "app/controllers/PasswordsController.h"

#include "app/MainDialog.h"
#include "passwords/ui/PasswordManagerState.h"
#include "passwords/ui/PasswordsManager.h"
#include "platform/AppFolder.h"
#include "ui_MainDialog.h"

#include <QAction>

namespace lockwarden {

PasswordsController::PasswordsController(MainDialog& dialog) : dialog_(dialog) {
    connect(dialog_.Controls().actionPasswordsManager, &QAction::triggered, this,
            &PasswordsController::OpenManager);
    // Entries typed but not saved are asked about before a quit throws them away.
    dialog_.AddQuitCheck([this] { return !manager_ || !manager_->isVisible() || manager_->close(); });
}

PasswordsController::~PasswordsController() { delete manager_; }

void PasswordsController::OpenManager() {
    if (PasswordManagerState == kPasswordManagerOpen) return;
    // The closed manager was only hidden; its object goes now, and a fresh one starts locked.
    delete manager_;
    manager_ = new PasswordsManager(AppFolder());
    dialog_.Controls().actionPasswordsManager->setEnabled(false);
    PasswordManagerState = kPasswordManagerOpen;
    manager_->show();
}

}  // namespace lockwarden
