/*
 * Connects the main window's "actionSettings" action, when one exists, to a modal settings dialog
 * owned by that window.
 */
#include "app/SettingsController.h"

#include "app/MainDialog.h"
#include "app/SettingsDialog.h"

#include <QAction>

namespace lockwarden {

SettingsController::SettingsController(MainDialog& dialog) : dialog_(dialog) {
    if (auto* action = dialog.findChild<QAction*>("actionSettings")) {
        connect(action, &QAction::triggered, this, [this] { OpenSettingsDialog(&dialog_); });
    }
}

}  // namespace lockwarden
