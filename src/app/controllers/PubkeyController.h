#pragma once

#include "platform/ui/BackgroundRunner.h"

#include <QObject>

#include <filesystem>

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
    // On the window's thread once the worker has ended.
    void KeysGenerated(const JobEnd& end, unsigned int bits);
    void FileSigned(const JobEnd& end, const std::filesystem::path& file);

    MainDialog& main_;
    // Last: its jobs end before what they report to goes.
    BackgroundRunner runner_;
};

}  // namespace lockwarden
