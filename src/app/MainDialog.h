#pragma once

#include "LockwardenVersion.h"

#include "cipher/CipherAlgorithm.h"
#include "platform/Secret.h"
#include "platform/ui/BusyState.h"

#include <QMainWindow>
#include <QString>

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QRadioButton;

namespace Ui {
class MainDialog;
}

namespace lockwarden {

inline constexpr char kProductName[] = "Lockwarden v" LOCKWARDEN_VERSION;

// The main window: every main feature in one fixed layout. It keeps no data beyond its
// controls; each handler reads the controls it needs when it runs.
class MainDialog : public QMainWindow {
    Q_OBJECT

public:
    explicit MainDialog(QWidget* parent = nullptr);
    ~MainDialog() override;

    // The controls, for the feature handlers that read them and for tests.
    Ui::MainDialog& Controls() { return *ui_; }

    // Opens the file named on the command line (the arguments joined by spaces, quotes
    // allowed): a name containing ".lwd" for decryption, any other for encryption.
    bool OpenFromCommandLine(const QString& tail);

    void SetFileToEncrypt(const QString& path);
    void SetFileToDecrypt(const QString& path);
    bool ProposeOutputName();

    // The one rule for the output name, however the input of the current direction came
    // (typed or pasted, dropped, chosen, named on the command line, or a switch of direction):
    // the other field gets the name proposed for the input unless it holds a name the user
    // gave for the output, and is enabled. Runs when a typed path's editing ends, after every
    // other way, and before a file job starts (a click does not always end the editing).
    void AdoptTypedPath();

    CipherAlgorithm SelectedAlgorithm() const;
    bool DoubleSize() const;
    // "Sealed (detects tampering)" is ticked in the encrypt layout: encryptions write sealed
    // files, and the algorithm and "Double size" are shown off, as they do not apply. The
    // decrypt layout turns the box off and the algorithms on: decryption recognises sealed
    // files by themselves and needs the algorithm for every other one. What the window shows
    // enabled is what a command uses.
    bool SealingApplies() const;

    // Ends the process once every quit check agrees, without waiting for other windows. Tests
    // put a recorder here.
    void Quit();
    void SetQuitAction(std::function<void()> quit) { quit_ = std::move(quit); }
    // A window holding something unsaved (the password manager) asks its user before a quit
    // throws it away; false keeps the program running.
    void AddQuitCheck(std::function<bool()> mayQuit) { quitChecks_.push_back(std::move(mayQuit)); }

    // While a wipe, a file job or a folder batch runs, every command that reads, writes or
    // wipes files is off and a quit waits for the file in hand. A controller registers its
    // file-touching controls with Busy().AddFileCommand and holds Busy().Begin() while it
    // works on files.
    BusyState& Busy() { return busy_; }
    bool IsBusy() const { return busy_.Busy(); }

    // Reads "Password" into `password` and applies the rules every command shares, warning
    // the user when one fails: at least 5 characters and, with `compareVerify`, the same text
    // in "Verify".
    bool AcceptPassword(bool compareVerify, WipedString& password);

protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void SetUpControls();
    void SetMenuIcons();
    void SetTabOrder();
    void ConnectCommands();

    std::array<QRadioButton*, kCipherAlgorithmCount> AlgorithmRadios() const;
    void SetCaptions(bool encrypt);
    void ApplyLayout(bool encrypt, bool bothFileFields);
    void AlgorithmClicked();
    // The algorithm radios and "Double size" are off while sealing applies, and "Create
    // self-decrypting program" follows what the program it makes can open.
    void ShowWhatApplies();
    // While "Create self-decrypting program" is ticked (and sealing does not apply) the window
    // shows the key the program opens: AES with "Double size" ticked, neither to be changed.
    // Unticked, "Double size" is back as the user left it.
    void ShowSelfDecryptingKey();
    void SetAlgorithmCaptions(bool doubleSize);
    void ProposePlainName(const QString& encrypted);
    // After a click on "Encrypt" or "Decrypt": the output is derived again from the input of
    // the new direction, unless it holds a name the user gave for it.
    void FollowInputAfterModeChange();
    void ChooseFileToEncrypt();
    void ChooseEncryptedFile();
    void ConnectKeyChoosers();
    void OpenPath(const QString& path);
    void PasteInput();
    void CopyOutput();

    void ShowAbout();
    void OpenManual();

    // Creates each subsystem's controller (Controllers.cpp): the subsystems' commands live with
    // their subsystem, so this class does not grow with every feature.
    void AttachControllers();

    std::unique_ptr<Ui::MainDialog> ui_;
    std::function<void()> quit_;
    std::vector<std::function<bool()>> quitChecks_;
    // What "Encrypted file" and "File to encrypt" held when they last served as the input or
    // got a proposed name: a field still holding that follows the input, a field holding
    // anything else holds a name the user gave for the output.
    QString followsEncrypted_;
    QString followsPlain_;
    // "Double size" as the user left it before the self-decrypting program took it over.
    std::optional<bool> doubleSizeBeforeProgram_;
    // Declared after ui_: it touches the controls until its end.
    BusyState busy_;
    // Declared after ui_ and busy_, so they go before what they are bound to.
    std::vector<std::unique_ptr<QObject>> controllers_;
};

}  // namespace lockwarden
