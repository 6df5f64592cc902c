/*
 * Opens the settings dialog over the main dialog whenever the Settings action fires.
 */
#include "app/controllers/SettingsController.h"

#include "app/MainDialog.h"
#include "app/SettingsDialog.h"
#include "ui_MainDialog.h"

#include <QAction>

namespace lockwarden {

SettingsController::SettingsController(MainDialog& dialog) : dialog_(dialog) {
    // Passing this as the context object ends the connection when the controller is destroyed.
    connect(dialog.Controls().actionSettings, &QAction::triggered, this,
            [this] { OpenSettingsDialog(&dialog_); });
}

}  // namespace lockwarden
