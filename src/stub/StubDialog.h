#pragma once

#include <QDialog>

#include <filesystem>
#include <memory>

namespace Ui {
class StubDialog;
}

namespace lockwarden {

// The window of the self-decrypting program: one password, and the file it carries.
class StubDialog : public QDialog {
    Q_OBJECT

public:
    // The running program carries the encrypted file.
    explicit StubDialog(QWidget* parent = nullptr);
    // Tests hand in a file made for the purpose.
    explicit StubDialog(std::filesystem::path ownExecutable, QWidget* parent = nullptr);
    ~StubDialog() override;

    Ui::StubDialog& Controls() { return *ui_; }

private:
    void DecryptContent();

    std::unique_ptr<Ui::StubDialog> ui_;
    std::filesystem::path ownExecutable_;
};

// The decryption program's start: without a file of its own to decrypt it says so and ends.
// Needs the application object; returns the exit code.
int RunStubWindow();

}  // namespace lockwarden
