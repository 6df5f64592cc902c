#pragma once

#include "passwords/PasswordDatabase.h"

#include <QDialog>

#include <filesystem>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace lockwarden {

// "New entry" / "Edit entry": the six fields of one entry, a password generator and the
// category list.
class PasswordEntryDialog : public QDialog {
    Q_OBJECT

public:
    static constexpr int kAccepted = 533;
    static constexpr int kCancelled = 532;

    // `entry` fills the fields and receives them on OK. `categoriesFile` is the category list.
    PasswordEntryDialog(PasswordEntry& entry, bool editing,
                        std::filesystem::path categoriesFile, QWidget* parent = nullptr);
    ~PasswordEntryDialog() override;

    QLineEdit* UsernameField() const { return username_; }
    QLineEdit* PasswordField() const { return password_; }
    QLineEdit* VerifyField() const { return verify_; }
    QLineEdit* EmailField() const { return email_; }
    QLineEdit* UrlField() const { return url_; }
    QComboBox* CategoryBox() const { return category_; }
    QPlainTextEdit* NotesBox() const { return notes_; }
    QCheckBox* HidePassBox() const { return hidePass_; }
    QPushButton* GenerateButton() const { return generate_; }
    QLabel* LengthLabel() const { return length_; }
    QPushButton* GoButton() const { return go_; }
    QPushButton* RemoveButton() const { return remove_; }
    QPushButton* OkButton() const { return ok_; }
    QPushButton* CancelButton() const { return cancel_; }
    const std::vector<std::string>& Categories() const { return categories_; }

protected:
    void reject() override;

private:
    void LoadCategories();
    void UpdateCategory(const std::string& text, bool add);
    void GenerateClicked();
    void GoClicked();
    void RemoveClicked();
    void OkClicked();

    PasswordEntry& entry_;
    std::filesystem::path categoriesFile_;
    std::vector<std::string> categories_;
    int generatedLength_;
    QLineEdit* username_ = nullptr;
    QLineEdit* password_ = nullptr;
    QLineEdit* verify_ = nullptr;
    QLineEdit* email_ = nullptr;
    QLineEdit* url_ = nullptr;
    QComboBox* category_ = nullptr;
    QPlainTextEdit* notes_ = nullptr;
    QCheckBox* hidePass_ = nullptr;
    QPushButton* generate_ = nullptr;
    QLabel* length_ = nullptr;
    QPushButton* go_ = nullptr;
    QPushButton* remove_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

// Opens a URL from the database with the desktop's handler. Only network addresses are
// opened: a file path or a file: URL stored in an entry would otherwise open, or run, a
// local file. False, after telling the user, when the text is not one.
bool OpenEntryUrl(QWidget* owner, const QString& text);

}  // namespace lockwarden
