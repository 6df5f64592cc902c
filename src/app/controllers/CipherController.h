#pragma once

#include <QObject>

namespace lockwarden {

class MainDialog;

// The main window's cipher commands: the message button ("Encrypt message" / "Decrypt
// message") and the file button, which runs the file job, the self-decrypting build and the
// hybrid jobs in the progress window, the job wiping the source afterwards when asked to.
class CipherController : public QObject {
    Q_OBJECT

public:
    explicit CipherController(MainDialog& main);

private:
    void EncryptOrDecryptMessage();
    void EncryptOrDecryptFile();

    MainDialog& main_;
};

}  // namespace lockwarden
