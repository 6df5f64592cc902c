#pragma once

#include <QObject>

namespace lockwarden {

class MainDialog;

// "Options > Settings" opens the settings dialog, modal.
class SettingsController : public QObject {
    Q_OBJECT

public:
    explicit SettingsController(MainDialog& dialog);

private:
    MainDialog& dialog_;
};

}  // namespace lockwarden
