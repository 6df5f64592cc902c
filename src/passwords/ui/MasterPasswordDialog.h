#pragma once

#include "passwords/PasswordDatabase.h"
#include "platform/Secret.h"

#include <QDialog>

#include <filesystem>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace lockwarden {

// "Master Password request": either sets a new master password for the database, or unlocks
// the encrypted database with the one typed.
class MasterPasswordDialog : public QDialog {
    Q_OBJECT

public:
    enum class Mode { SetNew, Unlock };
    // The result when the database was unlocked.
    static constexpr int kUnlocked = 605;

    // `master` is the manager's master password: shown in both fields when setting a new one,
    // and replaced when a new one is set or the database is unlocked.
    MasterPasswordDialog(Mode mode, WipedString& master, std::filesystem::path database,
                         QWidget* parent = nullptr);
    ~MasterPasswordDialog() override;

    // The entries of the unlocked database, for the manager to load.
    PasswordEntries TakeEntries() { return std::move(entries_); }
    // What the unlocked file held, for the manager's save to compare with.
    const PasswordDatabaseStamp& Opened() const { return opened_; }

    QLineEdit* PasswordField() const { return password_; }
    QLineEdit* VerifyField() const { return verify_; }
    QCheckBox* HideBox() const { return hide_; }
    QPushButton* OkButton() const { return ok_; }
    QPushButton* CancelButton() const { return cancel_; }
    QGroupBox* Group() const { return group_; }
    QGroupBox* WarningGroup() const { return warning_; }

private:
    void OkClicked();
    void SetNew();
    void Unlock();

    Mode mode_;
    WipedString& master_;
    std::filesystem::path database_;
    PasswordEntries entries_;
    PasswordDatabaseStamp opened_;
    QGroupBox* group_ = nullptr;
    QGroupBox* warning_ = nullptr;
    QLineEdit* password_ = nullptr;
    QLabel* verifyLabel_ = nullptr;
    QLineEdit* verify_ = nullptr;
    QCheckBox* hide_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

}  // namespace lockwarden
