// The one place that knows every subsystem's controller. A controller (a QObject in
// src/app/controllers/<Name>Controller.{h,cpp}) takes the main window in its constructor and
// connects that subsystem's buttons and menu items (the generated form's own objects, never
// looked up by name) to its handlers; it reads the main window's fields through
// MainDialog::Controls() and writes results into "Output". Controllers are app code: only
// src/app sees the main window's form, and a subsystem's ui/ folder keeps the windows it opens.
//
// A new subsystem adds its include and one line below.

#include "app/MainDialog.h"
#include "ui_MainDialog.h"
#include "app/controllers/CipherController.h"
#include "app/controllers/DigestController.h"
#include "app/controllers/FileopsController.h"
#include "app/controllers/StegoController.h"
#include "app/controllers/PasswordsController.h"
#include "app/controllers/ForumsController.h"
#include "app/controllers/PubkeyController.h"
#include "app/controllers/SettingsController.h"
#include "app/controllers/ChatController.h"

namespace lockwarden {

void MainDialog::AttachControllers() {
    controllers_.push_back(std::make_unique<CipherController>(*this));
    controllers_.push_back(std::make_unique<FileopsController>(*this));
    controllers_.push_back(std::make_unique<DigestController>(*this));
    controllers_.push_back(std::make_unique<StegoController>(*this));
    controllers_.push_back(std::make_unique<PasswordsController>(*this));
    controllers_.push_back(std::make_unique<ForumsController>(*this));
    controllers_.push_back(std::make_unique<PubkeyController>(*this));
    controllers_.push_back(std::make_unique<SettingsController>(*this));
    controllers_.push_back(std::make_unique<ChatController>(*this));
}

}  // namespace lockwarden
