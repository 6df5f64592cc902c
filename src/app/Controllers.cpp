// The one place that knows every subsystem's controller. A controller (a QObject in
// src/<subsystem>/ui/<Name>Controller.{h,cpp}) takes the main window in its constructor and
// connects that subsystem's buttons and menu items to its handlers; it reads the main window's
// fields through MainDialog::Controls() and writes results into "Output".
//
// A new subsystem adds its include and one line below.

#include "app/MainDialog.h"
#include "ui_MainDialog.h"
#include "cipher/ui/CipherController.h"
#include "digest/ui/DigestController.h"
#include "fileops/ui/FileopsController.h"
#include "stego/ui/StegoController.h"
#include "passwords/ui/PasswordsController.h"
#include "forums/ui/ForumsController.h"
#include "pubkey/ui/PubkeyController.h"
#include "app/SettingsController.h"
#include "chat/ui/ChatController.h"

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
