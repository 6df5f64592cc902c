#pragma once

#include <QObject>

namespace lockwarden {

class MainDialog;

// "Private Forums" in the main window's menu opens the forum window, modal.
class ForumsController : public QObject {
    Q_OBJECT

public:
    explicit ForumsController(MainDialog& dialog);

private:
    MainDialog& dialog_;
};

}  // namespace lockwarden
