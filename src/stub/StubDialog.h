#pragma once

#include <QDialog>

#include <memory>

namespace Ui {
class StubDialog;
}

namespace lockwarden {

// The window of the self-decrypting program: one password, and the file it carries.
class StubDialog : public QDialog {
    Q_OBJECT

public:
    explicit StubDialog(QWidget* parent = nullptr);
    ~StubDialog() override;

    Ui::StubDialog& Controls() { return *ui_; }

private:
    std::unique_ptr<Ui::StubDialog> ui_;
};

// The decryption program's start: without a file of its own to decrypt it says so and ends.
// Needs the application object; returns the exit code.
int RunStubWindow();

}  // namespace lockwarden
