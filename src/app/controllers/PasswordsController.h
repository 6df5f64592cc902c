#pragma once

#include "passwords/ui/PasswordsManager.h"

#include <QObject>
#include <QPointer>

namespace lockwarden {

class MainDialog;

// Opens the password manager from the main window's "Tools" menu, one at a time: the menu item
// follows what the manager says it is, grayed while it is open and enabled again the moment
// it has closed.
class PasswordsController : public QObject {
    Q_OBJECT

public:
    explicit PasswordsController(MainDialog& dialog);
    ~PasswordsController() override;

    void OpenManager();
    PasswordsManager* Manager() const { return manager_; }

private:
    MainDialog& dialog_;
    QPointer<PasswordsManager> manager_;
};

}  // namespace lockwarden
