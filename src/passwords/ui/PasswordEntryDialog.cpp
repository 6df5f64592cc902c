/*
 * Builds the dialog that creates or edits one password entry, filling its widgets from the
 * caller's PasswordEntry and writing them back into it only when OK is accepted. OkClicked reads
 * every field through FieldText, checks that the two password copies agree, records a new category
 * and then ends the dialog with kAccepted. Cancel, Escape and the window's close button all end it
 * with kCancelled. The category combo is filled by LoadCategories at start and refilled by
 * UpdateCategory after each change to the categories file, made under the password files lock. The
 * generator button advances generatedLength_ on each click, and the password fields are
 * overwritten with filler before the dialog goes.
 */
#include "passwords/ui/PasswordEntryDialog.h"

#include "passwords/PasswordCategories.h"
#include "passwords/PasswordGenerator.h"
#include "passwords/ui/PasswordsManager.h"
#include "platform/FileError.h"
#include "platform/Secret.h"
#include "platform/Utf8.h"
#include "platform/ui/EditText.h"
#include "platform/ui/MessageBox.h"
#include "platform/Settings.h"
#include "platform/ui/PasswordFields.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QUrl>

#include <iostream>

namespace lockwarden {
namespace {

// Filler written over the password and verify fields once their text is no longer needed, so they
// no longer hold the password.
const QString kOverwrite(56, QLatin1Char('Z'));

// Strips only space characters from both ends, for example "  ab " gives "ab". A text made only of
// spaces, or an empty one, gives an empty string.
std::string Trimmed(std::string text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// The field's text as stored: cut to its limit, cleaned of control characters, trimmed.
std::string FieldText(EntryField field, const QString& text) {
    // The cut comes before cleaning and trimming, so the stored text can end up shorter than the
    // field's limit but never longer.
    const std::string utf8 = FirstCharacters(text.toStdString(), kEntryFieldLimits[field]);
    return Trimmed(CleanFieldText(field, utf8));
}

}  // namespace

// QUrl::fromUserInput turns a bare host such as "example.com" into an http URL and a local path
// into a file: URL, which the scheme list below then refuses.
bool OpenEntryUrl(QWidget* owner, const QString& text) {
    const QUrl url = QUrl::fromUserInput(text.trimmed());
    // The scheme is lowercased before the check, so "HTTP" passes just like "http".
    static const QStringList kSchemes = {QStringLiteral("http"), QStringLiteral("https"),
                                         QStringLiteral("ftp"),  QStringLiteral("ftps"),
                                         QStringLiteral("sftp"), QStringLiteral("ssh"),
                                         QStringLiteral("mailto")};
    if (!url.isValid() || !kSchemes.contains(url.scheme().toLower())) {
        MessageBox::Warning(owner, QStringLiteral("URL"),
                            QStringLiteral("Only web addresses are opened from the DataBase:\r\n") +
                                text.trimmed());
        return false;
    }
    // True only means the URL was handed to the desktop's handler.
    QDesktopServices::openUrl(url);
    return true;
}

// The dialog keeps a reference to entry, so the caller's entry must outlive it. generatedLength_
// starts at kFirstGeneratedLength for the first Generate click.
PasswordEntryDialog::PasswordEntryDialog(PasswordEntry& entry, bool editing,
                                         std::filesystem::path categoriesFile, QWidget* parent)
    : QDialog(parent),
      entry_(entry),
      categoriesFile_(std::move(categoriesFile)),
      generatedLength_(kFirstGeneratedLength) {
    setWindowTitle(editing ? QStringLiteral("Edit entry") : QStringLiteral("New entry"));
    auto* grid = new QGridLayout(this);

    username_ = new QLineEdit(this);
    password_ = new QLineEdit(this);
    verify_ = new QLineEdit(this);
    email_ = new QLineEdit(this);
    url_ = new QLineEdit(this);
    category_ = new QComboBox(this);
    notes_ = new QPlainTextEdit(this);
    hidePass_ = new QCheckBox(QStringLiteral("Hide Pass"), this);
    generate_ = new QPushButton(QStringLiteral("Generate"), this);
    length_ = new QLabel(this);
    go_ = new QPushButton(QStringLiteral("Go"), this);
    remove_ = new QPushButton(QStringLiteral("Remove"), this);
    ok_ = new QPushButton(QStringLiteral("OK"), this);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);

    // Each line edit's limit matches kEntryFieldLimits, which FieldText applies again when OK
    // reads the text.
    username_->setMaxLength(static_cast<int>(kEntryFieldLimits[kEntryUsername]));
    password_->setMaxLength(static_cast<int>(kEntryFieldLimits[kEntryPassword]));
    verify_->setMaxLength(static_cast<int>(kEntryFieldLimits[kEntryPassword]));
    email_->setMaxLength(static_cast<int>(kEntryFieldLimits[kEntryEmail]));
    url_->setMaxLength(static_cast<int>(kEntryFieldLimits[kEntryUrl]));
    // Editable with NoInsert: pressing Enter in the combo does not add the typed text as an item.
    // New categories reach the list only through UpdateCategory when OK is accepted.
    category_->setEditable(true);
    category_->setInsertPolicy(QComboBox::NoInsert);
    category_->lineEdit()->setMaxLength(static_cast<int>(kEntryFieldLimits[kEntryCategory]));
    category_->setMaxVisibleItems(10);
    // Notes are a QPlainTextEdit, which has no setMaxLength, so LimitCharacters applies their
    // limit.
    LimitCharacters(notes_, static_cast<int>(kEntryFieldLimits[kEntryNotes]));
    // Tab moves focus out of the notes box instead of typing a tab character into them.
    notes_->setTabChangesFocus(true);
    // As the default button, OK is pressed by Enter in any of the line edits.
    ok_->setDefault(true);

    int row = 0;
    // Puts a caption in column 0 and the field in column 1, with an optional extra widget in
    // column 2, then moves to the next row.
    const auto addRow = [&](const char* caption, QWidget* field, QWidget* extra = nullptr) {
        grid->addWidget(new QLabel(QString::fromLatin1(caption), this), row, 0);
        grid->addWidget(field, row, 1);
        if (extra) grid->addWidget(extra, row, 2);
        ++row;
    };
    auto* generator = new QHBoxLayout;
    generator->addWidget(generate_);
    generator->addWidget(length_);
    addRow("Username:", username_);
    addRow("Password:", password_, hidePass_);
    // The Verify row is built by hand because its third column holds the generator layout, not a
    // widget, and addRow only takes widgets.
    grid->addWidget(new QLabel(QStringLiteral("Verify:"), this), row, 0);
    grid->addWidget(verify_, row, 1);
    grid->addLayout(generator, row++, 2);
    addRow("eMail:", email_);
    addRow("URL:", url_, go_);
    addRow("Category:", category_, remove_);
    addRow("Notes:", notes_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok_);
    buttons->addWidget(cancel_);
    grid->addLayout(buttons, row, 0, 1, 3);
    resize(520, 420);

    // The categories are loaded before the texts are set, so the entry's own category is left in
    // the edit text over the freshly filled list.
    LoadCategories();
    const auto text = [&](EntryField f) { return QString::fromStdString(entry_.fields[f]); };
    username_->setText(text(kEntryUsername));
    password_->setText(text(kEntryPassword));
    verify_->setText(text(kEntryPassword));
    email_->setText(text(kEntryEmail));
    url_->setText(text(kEntryUrl));
    category_->setEditText(text(kEntryCategory));
    ShowCrLf(notes_, entry_.fields[kEntryNotes]);

    // Ties the Hide Pass checkbox to both password fields, using setting::kHideEntryPassword.
    HidePasswordsWith(hidePass_, {password_, verify_}, setting::kHideEntryPassword);
    connect(generate_, &QPushButton::clicked, this, &PasswordEntryDialog::GenerateClicked);
    connect(go_, &QPushButton::clicked, this, &PasswordEntryDialog::GoClicked);
    connect(remove_, &QPushButton::clicked, this, &PasswordEntryDialog::RemoveClicked);
    connect(ok_, &QPushButton::clicked, this, &PasswordEntryDialog::OkClicked);
    // Cancel uses done(kCancelled) rather than reject(), so callers only ever see kAccepted or
    // kCancelled.
    connect(cancel_, &QPushButton::clicked, this, [this] { done(kCancelled); });
}

// Overwrites the password fields' text when the dialog is destroyed, whichever way it ended.
PasswordEntryDialog::~PasswordEntryDialog() {
    password_->setText(kOverwrite);
    verify_->setText(kOverwrite);
}

// Escape and the title bar's close button also end with kCancelled, not with QDialog::Rejected.
void PasswordEntryDialog::reject() { done(kCancelled); }

// The list kept in categories_ and the items shown in the combo come from separate members of
// LoadedCategories (list and comboItems).
void PasswordEntryDialog::LoadCategories() {
    const LoadedCategories loaded = lockwarden::LoadCategories(categoriesFile_);
    categories_ = loaded.list;
    // clear() also empties the edit text, so the typed category is saved first and put back
    // afterwards.
    const QString typed = category_->currentText();
    category_->clear();
    for (const auto& item : loaded.comboItems) category_->addItem(QString::fromStdString(item));
    category_->setEditText(typed);
}

// add true records text in the categories file and false removes it. Any failure is reported to
// the user here, so callers carry on.
void PasswordEntryDialog::UpdateCategory(const std::string& text, bool add) {
    try {
        // If the lock cannot be taken, the callback throws PasswordFilesBusy, which is caught
        // below as "DataBase in use".
        const PasswordFilesLock lock(categoriesFile_.parent_path(),
                                     [] { throw PasswordFilesBusy(); });
        lockwarden::UpdateCategory(lock, categories_, categoriesFile_, text, add);
    } catch (const PasswordFilesBusy&) {
        ShowDatabaseBusy(this);
    } catch (const FileError& e) {
        std::cout << e.what() << std::endl;
        MessageBox::Error(this, QStringLiteral("File error"),
                          QStringLiteral("Unable to write the categories file.\r\n") +
                              QString::fromStdString(e.Reason()));
    }
    // The combo is refilled from categories_ on success and on failure alike, keeping whatever
    // text was typed.
    const QString typed = category_->currentText();
    category_->clear();
    for (const auto& item : categories_) category_->addItem(QString::fromStdString(item));
    category_->setEditText(typed);
}

void PasswordEntryDialog::GenerateClicked() {
    // The generated text is held in a WipedString, and the verify field copies the password field,
    // so the two always agree after Generate.
    WipedString generated(GeneratePassword(generatedLength_));
    password_->setText(QString::fromStdString(generated.get()));
    verify_->setText(password_->text());
    // The label shows the length just used, and only then is generatedLength_ advanced, so the
    // next click gives a password of the next length.
    length_->setText(QStringLiteral("(%1)").arg(generatedLength_));
    generatedLength_ = NextGeneratedLength(generatedLength_);
}

void PasswordEntryDialog::GoClicked() {
    // An empty or all-blank URL box does nothing and shows no warning.
    const QString url = url_->text().trimmed();
    if (!url.isEmpty()) OpenEntryUrl(this, url);
}

void PasswordEntryDialog::RemoveClicked() {
    // Only spaces are trimmed here, with no cleaning or length cut, unlike the text OK stores.
    const std::string text = Trimmed(category_->currentText().toStdString());
    if (!text.empty()) UpdateCategory(text, false);
}

// The entry is first built in a local PasswordEntry, so entry_ is untouched unless every check
// passes.
void PasswordEntryDialog::OkClicked() {
    PasswordEntry typed;
    // Each field goes through FieldText: cut to its limit, cleaned and trimmed.
    typed.fields[kEntryUsername] = FieldText(kEntryUsername, username_->text());
    typed.fields[kEntryPassword] = FieldText(kEntryPassword, password_->text());
    typed.fields[kEntryEmail] = FieldText(kEntryEmail, email_->text());
    typed.fields[kEntryUrl] = FieldText(kEntryUrl, url_->text());
    typed.fields[kEntryCategory] = FieldText(kEntryCategory, category_->currentText());
    {
        // The notes are read into a WipedString inside this block, so that copy is gone once the
        // stored field is built. They pass through the same cut, clean and trim steps as
        // FieldText.
        WipedString notes(ReadCrLf(notes_));
        typed.fields[kEntryNotes] =
            Trimmed(CleanFieldText(kEntryNotes, FirstCharacters(notes.get(), kEntryFieldLimits[kEntryNotes])));
    }
    // An entry whose fields are all empty ends as kCancelled, so the caller never adds a blank
    // entry.
    if (typed.Empty()) {
        done(kCancelled);
        return;
    }
    // A stored password may be of any length; only the two copies must agree.
    const std::string verify = FieldText(kEntryPassword, verify_->text());
    // When PasswordTaken returns false, the dialog stays open with every field as typed, so the
    // user can correct the verify copy.
    if (!PasswordTaken(this, CheckPassword(typed.fields[kEntryPassword],
                                           {.verify = verify,
                                            .wording = VerifyWording::FieldsWithStop,
                                            .minimumCharacters = 0}))) {
        return;
    }
    // The category is recorded before the entry is handed over. A failure to write the categories
    // file is reported by UpdateCategory and does not stop the OK.
    if (!typed.fields[kEntryCategory].empty()) UpdateCategory(typed.fields[kEntryCategory], true);
    entry_ = std::move(typed);
    // From here on the typed password lives only in entry_, so the fields are overwritten before
    // the dialog closes.
    password_->setText(kOverwrite);
    verify_->setText(kOverwrite);
    done(kAccepted);
}

}  // namespace lockwarden
