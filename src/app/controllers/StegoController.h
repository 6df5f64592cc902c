#pragma once

#include <QObject>

namespace lockwarden {

class MainDialog;

// The "&Tools" menu's two steganography items: each opens the steganography window, modal, in
// its mode.
class StegoController : public QObject {
    Q_OBJECT

public:
    explicit StegoController(MainDialog& dialog);

private:
    MainDialog& dialog_;
};

}  // namespace lockwarden
