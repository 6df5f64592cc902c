#pragma once

#include <QObject>

namespace lockwarden {

class MainDialog;

// The main window's public-key commands: the four "Generate RSA keys" menu items, "Sign file"
// and "Verify file signature". Key generation, signing and verification run on a worker while
// a progress window with Cancel keeps the main window responsive.
class PubkeyController : public QObject {
    Q_OBJECT

public:
    explicit PubkeyController(MainDialog& main);

private:
    void GenerateRsaKeys(unsigned int bits);
    void SignFile();
    void VerifyFileSignature();

    MainDialog& main_;
};

}  // namespace lockwarden
