/*
 * Both steganography actions share one helper that opens the steganography window modally, in Hide
 * or Extract mode.
 */
#include "app/controllers/StegoController.h"

#include "app/MainDialog.h"
#include "stego/ui/StegoWindow.h"
#include "ui_MainDialog.h"

#include <QAction>

namespace lockwarden {

StegoController::StegoController(MainDialog& dialog) : dialog_(dialog) {
    auto open = [this](StegoWindowMode mode) {
        // Built on the stack and run with exec(), so each trigger waits until the window closes.
        StegoWindow window(mode, &dialog_);
        window.exec();
    };
    connect(dialog.Controls().actionHideInImage, &QAction::triggered, this,
            [open] { open(StegoWindowMode::Hide); });
    connect(dialog.Controls().actionExtractFromImage, &QAction::triggered, this,
            [open] { open(StegoWindowMode::Extract); });
}

}  // namespace lockwarden
