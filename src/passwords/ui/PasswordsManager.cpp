/*
 * Implements the password manager's main window. It keeps the entries in a PasswordTableModel and
 * starts locked when a database file exists: Open unlocks it through MasterPasswordDialog and puts
 * the entries into the model. Entries are added, edited and deleted only in memory and modified_
 * records that; saving writes them under the password files lock, checked against the opened_
 * stamp of the file as it was opened. Per-entry commands act on selectedRow_, which selection
 * changes, key presses and right-clicks keep up to date. Closing asks about unsaved changes, then
 * FinishClosing empties the model and wipes master_.
 */
#include "passwords/ui/PasswordsManager.h"

#include "passwords/PasswordSearch.h"
#include "passwords/ui/MasterPasswordDialog.h"
#include "passwords/ui/PasswordEntryDialog.h"
#include "passwords/ui/PasswordTableModel.h"
#include "passwords/ui/PasswordsArtwork.h"
#include "platform/FileError.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/Sound.h"
#include "ui_PasswordsManager.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QCryptographicHash>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QSettings>
#include <QHideEvent>
#include <QShowEvent>
#include <QShortcut>
#include <QTableView>
#include <QTimer>
#include <QToolButton>

#include <iostream>
#include <optional>

namespace lockwarden {
namespace {

// The search box's maximum length.
constexpr int kSearchCharacters = 127;
constexpr int kColumnWidths[kEntryFieldCount] = {120, 120, 120, 160, 120, 235};
// What clipboard managers read to keep a copied password out of their history.
const QString kPasswordHint = QStringLiteral("x-kde-passwordManagerHint");

// The header's sort direction is one toggle for every column and every opening of the window.
bool g_sortAscending = true;
// Set by SetClipboardClearSeconds; when it holds a value, it takes the place of the settings file.
std::optional<int> g_clipboardClearSeconds;

// "PasswordClipboardSeconds" in the program's settings file; 0 leaves copied passwords there.
int ClipboardClearSeconds() {
    if (g_clipboardClearSeconds) return *g_clipboardClearSeconds;
    const QSettings settings(QStringLiteral("Lockwarden"), QStringLiteral("Lockwarden"));
    // With no such setting, the password is taken off the clipboard after 30 seconds.
    return settings.value(QStringLiteral("PasswordClipboardSeconds"), 30).toInt();
}
// When set, RunDialog hands each dialog to this function instead of calling exec().
PasswordsManager::DialogRunner g_dialogRunner;

// SHA-256 of the UTF-8 text. The clipboard timer keeps only this hash, not the password.
QByteArray Fingerprint(const QString& text) {
    return QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256);
}

// Puts a password on the clipboard marked as one, and takes it off again after a while unless
// something else was copied meanwhile. The timer belongs to the application, so it still runs
// after the manager closed.
void CopySecret(const QString& text) {
    auto* data = new QMimeData;
    data->setText(text);
    data->setData(kPasswordHint, QByteArrayLiteral("secret"));
    QGuiApplication::clipboard()->setMimeData(data);
    const int seconds = ClipboardClearSeconds();
    if (seconds <= 0) return;
    // Seconds become milliseconds, for example 30 gives 30000 ms.
    QTimer::singleShot(seconds * 1000, qApp, [fingerprint = Fingerprint(text)] {
        QClipboard* clipboard = QGuiApplication::clipboard();
        const QMimeData* now = clipboard->mimeData();
        // The clipboard is cleared only if it still holds password-marked data with the same hash,
        // so anything copied meanwhile survives.
        if (now && now->hasFormat(kPasswordHint) && Fingerprint(now->text()) == fingerprint) {
            clipboard->clear();
        }
    });
}

}  // namespace

// Shown whenever the password files lock is held by another program.
void ShowDatabaseBusy(QWidget* parent) {
    MessageBox::Warning(parent, QStringLiteral("DataBase in use"),
                        QStringLiteral("Another program is changing the DataBase right now.\r\n"
                                       "Nothing was written; try again in a moment."));
}

// Stores the runner in a global, so it affects every manager window and dialog from then on.
void PasswordsManager::SetDialogRunner(DialogRunner runner) { g_dialogRunner = std::move(runner); }

void PasswordsManager::SetClipboardClearSeconds(int seconds) { g_clipboardClearSeconds = seconds; }

// database_ is derived from appFolder_, so appFolder_ must be initialised first; the member order
// in the class makes it so.
PasswordsManager::PasswordsManager(std::filesystem::path appFolder, QWidget* parent)
    : QMainWindow(parent),
      appFolder_(std::move(appFolder)),
      database_(PasswordDatabaseFile(appFolder_)) {
    Ui::PasswordsManager form;
    form.setupUi(this);
    openAction = form.openAction;
    deleteAction = form.deleteAction;
    saveAction = form.saveAction;
    closeAction = form.closeAction;
    entryAction = form.entryAction;
    masterAction = form.masterAction;
    hint_ = form.hint;
    list_ = form.list;
    searchBox_ = form.searchBox;
    columnMarker_ = form.columnMarker;
    searchButton_ = form.searchButton;
    clearButton_ = form.clearButton;
    // A leftover clear database that cannot be wiped is only logged; the window opens regardless.
    if (!RemoveStaleClearDatabase(appFolder_)) {
        std::cout << "cannot wipe " << ClearPasswordDatabaseFile(appFolder_) << std::endl;
    }
    BuildMenus();
    BuildList();
    std::error_code ec;
    // An existing database starts the window locked, while no file starts it unlocked so entries
    // can be added. An error from exists counts as no file.
    SetMenuStates(std::filesystem::exists(database_, ec));
    // Entries can be added at once only where there is no database yet; one that appears
    // before they are saved is someone else's.
    opened_ = PasswordDatabaseStamp{};
}

PasswordsManager::~PasswordsManager() = default;

void PasswordsManager::BuildMenus() {
    // The glyphs are drawn at run time.
    openAction->setIcon(PasswordsIcon(PasswordsGlyph::Open));
    deleteAction->setIcon(PasswordsIcon(PasswordsGlyph::Delete));
    saveAction->setIcon(PasswordsIcon(PasswordsGlyph::Save));
    closeAction->setIcon(PasswordsIcon(PasswordsGlyph::Close));
    entryAction->setIcon(PasswordsIcon(PasswordsGlyph::NewEntry));
    masterAction->setIcon(PasswordsIcon(PasswordsGlyph::MasterPassword));

    connect(openAction, &QAction::triggered, this, &PasswordsManager::OpenDatabase);
    connect(deleteAction, &QAction::triggered, this, &PasswordsManager::DeleteDatabase);
    connect(saveAction, &QAction::triggered, this, &PasswordsManager::SaveAndClose);
    connect(closeAction, &QAction::triggered, this, &PasswordsManager::CloseWindow);
    connect(entryAction, &QAction::triggered, this, &PasswordsManager::NewEntry);
    connect(masterAction, &QAction::triggered, this, &PasswordsManager::SetMasterPassword);

    // The context menu acts on selectedRow_, which ShowContextMenu sets before showing it.
    contextMenu_ = new QMenu(this);
    // The keys shown beside Edit and Delete are the list's own (see eventFilter): as shortcuts
    // of the menu they would fight its Enter.
    contextMenu_->addAction(QStringLiteral("&Edit entry\tEnter, F2"), this, [this] { EditEntry(selectedRow_); });
    contextMenu_->addSeparator();
    contextMenu_->addAction(PasswordsIcon(PasswordsGlyph::CopyUsername), QStringLiteral("Copy &Username"),
                            this, [this] { CopyField(kEntryUsername); });
    contextMenu_->addAction(PasswordsIcon(PasswordsGlyph::CopyPassword), QStringLiteral("Copy &Password"),
                            this, [this] { CopyField(kEntryPassword); });
    // Copy e-mail and Go to URL are kept as members so UpdateEntryActions can grey them for
    // entries without those fields.
    copyEmail_ = contextMenu_->addAction(PasswordsIcon(PasswordsGlyph::CopyEmail),
                                         QStringLiteral("Copy e&Mail"), this,
                                         [this] { CopyField(kEntryEmail); });
    goToUrl_ = contextMenu_->addAction(PasswordsIcon(PasswordsGlyph::GoToUrl),
                                       QStringLiteral("&Go to URL"), this, &PasswordsManager::GoToUrl);
    contextMenu_->addSeparator();
    contextMenu_->addAction(PasswordsIcon(PasswordsGlyph::DeleteEntry), QStringLiteral("&Delete entry\tDel"), this,
                            &PasswordsManager::DeleteEntry);

    // Ctrl+F reaches the search box from anywhere in the window.
    auto* find = new QShortcut(QKeySequence::Find, this);
    connect(find, &QShortcut::activated, this, [this] {
        searchBox_->setFocus(Qt::ShortcutFocusReason);
        searchBox_->selectAll();
    });
}

bool PasswordsManager::eventFilter(QObject* watched, QEvent* event) {
    // The list's own keys: Enter or F2 edits the current entry, Delete deletes it (after asking),
    // as the context menu says; the mouse has its double click.
    if (watched == list_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Uses the current row if there is one, else the last row selected.
        const int row = list_->currentIndex().isValid() ? list_->currentIndex().row() : selectedRow_;
        // Keys pressed with Ctrl, Shift or Alt are left to the list; KeypadModifier is allowed so
        // the keypad Enter works too.
        if (key->modifiers() == Qt::NoModifier || key->modifiers() == Qt::KeypadModifier) {
            switch (key->key()) {
                case Qt::Key_Return:
                case Qt::Key_Enter:
                case Qt::Key_F2:
                    EditEntry(row);
                    return true;
                case Qt::Key_Delete:
                    // DeleteEntry works on selectedRow_, so the current row is selected first.
                    // Returning true keeps the key from reaching the list.
                    if (row >= 0) SelectRow(row);
                    DeleteEntry();
                    return true;
                default: break;
            }
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void PasswordsManager::BuildList() {
    // The column marker stays hidden until a header click picks a search column.
    columnMarker_->hide();
    searchBox_->setMaxLength(kSearchCharacters);
    // Tab leaves the list for the search box instead of walking its cells.
    list_->setTabKeyNavigation(false);
    list_->installEventFilter(this);

    model_ = new PasswordTableModel(this);
    list_->setModel(model_);
    // Row height follows the font, with 6 pixels of padding.
    list_->verticalHeader()->setDefaultSectionSize(list_->fontMetrics().height() + 6);
    QHeaderView* header = list_->horizontalHeader();
    // Moving sections only changes their order on screen; the model's column numbers, used for
    // sorting and search, stay the same.
    header->setSectionsMovable(true);
    header->setSectionsClickable(true);
    QFont bold = header->font();
    bold.setWeight(QFont::DemiBold);
    header->setFont(bold);
    for (int c = 0; c < kEntryFieldCount; ++c) list_->setColumnWidth(c, kColumnWidths[c]);

    connect(searchButton_, &QPushButton::clicked, this, &PasswordsManager::Search);
    connect(searchBox_, &QLineEdit::returnPressed, this, &PasswordsManager::Search);
    connect(clearButton_, &QPushButton::clicked, this, &PasswordsManager::ClearSearch);
    connect(header, &QHeaderView::sectionClicked, this, &PasswordsManager::HeaderClicked);
    connect(list_, &QTableView::doubleClicked, this, [this](const QModelIndex& index) {
        if (index.isValid()) EditEntry(index.row());
    });
    connect(list_, &QTableView::customContextMenuRequested, this, &PasswordsManager::ShowContextMenu);
    connect(list_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) {
                // An invalid current index leaves selectedRow_ as it was, and the entry commands
                // are re-evaluated either way.
                if (current.isValid()) selectedRow_ = current.row();
                UpdateEntryActions();
            });
    // The hint depends on the row count, so it is refreshed after each insert, removal and reset,
    // but not after a dataChanged, which leaves the count unchanged.
    for (const auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved}) {
        connect(model_, signal, this, &PasswordsManager::UpdateHint);
    }
    connect(model_, &QAbstractItemModel::modelReset, this, &PasswordsManager::UpdateHint);
}

// An entry without an address or a URL offers nothing to copy or open: its commands say so
// by being greyed rather than by doing nothing.
void PasswordsManager::UpdateEntryActions() {
    // chosen guards Entry() against a row that no longer exists.
    const bool chosen = selectedRow_ >= 0 && selectedRow_ < model_->rowCount();
    const auto has = [&](int field) {
        return chosen && !model_->Entry(selectedRow_).fields[static_cast<std::size_t>(field)].empty();
    };
    copyEmail_->setEnabled(has(kEntryEmail));
    goToUrl_->setEnabled(has(kEntryUrl));
}

// An empty list alone does not tell a new user that the DataBase is locked or not made yet.
void PasswordsManager::UpdateHint() {
    if (locked_) {
        hint_->setText(QStringLiteral("The DataBase is locked. Use File > Open DataBase and enter "
                                      "its Master Password to see the entries."));
    } else if (model_->rowCount() == 0) {
        hint_->setText(QStringLiteral("No entries yet. Use New > Entry to add one; Save & Close "
                                      "keeps them under the Master Password."));
    }
    // When the database is unlocked and has entries, the text is left as it was and the hint is
    // hidden.
    hint_->setVisible(locked_ || model_->rowCount() == 0);
}

// Locked allows only Open and Delete; unlocked allows only New Entry, Master Password and Save.
void PasswordsManager::SetMenuStates(bool databaseLocked) {
    locked_ = databaseLocked;
    UpdateHint();
    entryAction->setEnabled(!databaseLocked);
    masterAction->setEnabled(!databaseLocked);
    saveAction->setEnabled(!databaseLocked);
    openAction->setEnabled(databaseLocked);
    deleteAction->setEnabled(databaseLocked);
}

// Both paths return the dialog's result code, which callers compare with its kAccepted or
// kUnlocked.
int PasswordsManager::RunDialog(QDialog& dialog) {
    return g_dialogRunner ? g_dialogRunner(dialog) : dialog.exec();
}

const PasswordEntries& PasswordsManager::Entries() const { return model_->Entries(); }

void PasswordsManager::SelectRow(int row) {
    list_->selectRow(row);
    // selectedRow_ is set directly as well, since selectRow may leave the current row unchanged
    // and then no currentRowChanged signal arrives.
    selectedRow_ = row;
    UpdateEntryActions();
}

void PasswordsManager::OpenDatabase() {
    std::error_code ec;
    // An error from exists counts as no file.
    if (!std::filesystem::exists(database_, ec)) {
        MessageBox::Warning(this, QStringLiteral("Empty DataBase"), QStringLiteral("The Database is empty."));
        return;
    }
    // The dialog checks the password against master_ and database_; only kUnlocked brings entries
    // back.
    MasterPasswordDialog dialog(MasterPasswordDialog::Mode::Unlock, master_, database_, this);
    if (RunDialog(dialog) == MasterPasswordDialog::kUnlocked) {
        // The stamp of the file as it was read becomes opened_, which later saves are checked
        // against.
        LoadPasswordDatabase(dialog.TakeEntries(), dialog.Opened());
    }
}

void PasswordsManager::LoadPasswordDatabase(PasswordEntries entries,
                                            const PasswordDatabaseStamp& opened) {
    model_->Append(std::move(entries));
    opened_ = opened;
    SetMenuStates(false);
}

void PasswordsManager::DeleteDatabase() {
    std::error_code ec;
    if (!std::filesystem::exists(database_, ec)) {
        MessageBox::Warning(this, QStringLiteral("Empty DataBase"), QStringLiteral("The Database is empty."));
        return;
    }
    if (!MessageBox::Ask(this, QStringLiteral("Delete DataBase"),
                         QStringLiteral("Are you sure you want to delete the DataBase ?"))) {
        return;
    }
    try {
        // The file is deleted only while holding the lock in its folder; a held lock throws
        // PasswordFilesBusy from the callback.
        const PasswordFilesLock lock(database_.parent_path(), [] { throw PasswordFilesBusy(); });
        if (!lockwarden::DeletePasswordDatabase(lock, database_)) {
            MessageBox::Error(this, QStringLiteral("File error"),
                              QStringLiteral("Unable to wipe the DataBase file."));
            return;
        }
    } catch (const PasswordFilesBusy&) {
        ShowDatabaseBusy(this);
        return;
    } catch (const FileError& e) {
        std::cout << e.what() << std::endl;
        MessageBox::Error(this, QStringLiteral("File error"),
                          QStringLiteral("Unable to wipe the DataBase file.\r\n") +
                              QString::fromStdString(e.ForPeople()));
        return;
    }
    // With the file gone, an empty stamp lets the next save create a new database, and the window
    // unlocks so entries can be added.
    opened_ = PasswordDatabaseStamp{};
    SetMenuStates(false);
}

void PasswordsManager::SaveAndClose() {
    if (SavePasswordDatabase()) close();
}

bool PasswordsManager::SavePasswordDatabase() {
    // Returns true, so Save & Close and the close prompt go ahead without writing anything.
    if (model_->rowCount() == 0) {
        // Nothing is written: a database nobody unlocked must not be replaced by an empty one.
        modified_ = false;
        return true;
    }
    // An empty master password is refused before the lock is taken, so nothing is touched.
    if (master_.get().empty()) {
        MessageBox::Warning(this, QStringLiteral("Master Password required"),
                            QStringLiteral("The Master Password for this DataBase has not been set.\r\n"
                                           "Use 'New/Master Password' from menu bar to set the Master Password."));
        return false;
    }
    try {
        const PasswordFilesLock lock(database_.parent_path(), [] { throw PasswordFilesBusy(); });
        // The returned stamp replaces opened_, so a second save in the same session is checked
        // against the file just written.
        opened_ = lockwarden::SavePasswordDatabase(lock, database_, model_->Entries(),
                                                   master_.get(), opened_);
    } catch (const PasswordFilesBusy&) {
        ShowDatabaseBusy(this);
        return false;
    } catch (const PasswordDatabaseChanged& e) {
        // The entries stay here: the user can copy what they need before closing.
        std::cout << e.what() << std::endl;
        MessageBox::Warning(this, QStringLiteral("DataBase changed"),
                            QStringLiteral("The DataBase was changed by another program after it "
                                           "was opened here.\r\nSaving would throw those changes "
                                           "away, so nothing was saved.\r\nYour entries stay in "
                                           "this window."));
        return false;
    } catch (const FileError& e) {
        // The reason alone ("Permission denied") leaves the user guessing which file: the
        // database, or the lock beside it, is named with it.
        std::cout << e.what() << std::endl;
        MessageBox::Warning(this, QStringLiteral("Encryption error"),
                            QStringLiteral("Encryption error.\r\nThe DataBase was not saved: ") +
                                QString::fromStdString(e.ForPeople()));
        return false;
    } catch (const std::exception& e) {
        std::cout << e.what() << std::endl;
        MessageBox::Warning(this, QStringLiteral("Encryption error"), QStringLiteral("Encryption error."));
        return false;
    }
    modified_ = false;
    return true;
}

void PasswordsManager::CloseWindow() { close(); }

void PasswordsManager::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // Restored from the task bar, it was open all along.
    if (!event->spontaneous()) emit OpenChanged(true);
}

void PasswordsManager::hideEvent(QHideEvent* event) {
    QMainWindow::hideEvent(event);
    // Minimized, it is still open.
    if (!event->spontaneous()) emit OpenChanged(false);
}

void PasswordsManager::closeEvent(QCloseEvent* event) {
    // The close is refused only when there are unsaved changes and the user cancels or the save
    // fails; the window then stays open with its entries.
    if (modified_ && !SaveOrDiscard()) {
        event->ignore();
        return;
    }
    // Runs only on an accepted close, including Save & Close, whose successful save already
    // cleared modified_.
    FinishClosing();
    event->accept();
}

bool PasswordsManager::SaveOrDiscard() {
    enum { kSave, kDiscard, kCancel };
    // Choose returns the index of the button pressed, matching kSave, kDiscard and kCancel.
    const int answer = MessageBox::Choose(
        this, QStringLiteral("DataBase not saved"),
        QStringLiteral("Save changes to the password database?"),
        {QStringLiteral("Save"), QStringLiteral("Discard"), QStringLiteral("Cancel")}, kCancel);
    switch (answer) {
        case kSave: return SavePasswordDatabase();  // a failed save has said why
        case kDiscard: return true;
        // Cancel, or any other answer, keeps the window open.
        default: return false;
    }
}

void PasswordsManager::FinishClosing() {
    // The logins leave memory with the window; the next opening starts locked again.
    model_->Clear();
    // The master password's characters are wiped before the string is emptied.
    WipeString(master_.get());
    master_.get().clear();
    modified_ = false;
}

void PasswordsManager::NewEntry() {
    PasswordEntry entry;
    PasswordEntryDialog dialog(entry, false, PasswordCategoriesFile(appFolder_), this);
    if (RunDialog(dialog) != PasswordEntryDialog::kAccepted) return;
    // The dialog fills entry only on OK; any other result returns above with nothing added.
    model_->Append({std::move(entry)});
    modified_ = true;
}

void PasswordsManager::EditEntry(int row) {
    if (row < 0 || row >= model_->rowCount()) return;
    selectedRow_ = row;
    // The dialog edits a copy, so a cancelled edit leaves the model's row untouched.
    PasswordEntry entry = model_->Entry(row);
    PasswordEntryDialog dialog(entry, true, PasswordCategoriesFile(appFolder_), this);
    if (RunDialog(dialog) != PasswordEntryDialog::kAccepted) return;
    // Replace keeps the row's place and highlight.
    model_->Replace(row, std::move(entry));
    modified_ = true;
}

void PasswordsManager::SetMasterPassword() {
    MasterPasswordDialog dialog(MasterPasswordDialog::Mode::SetNew, master_, database_, this);
    // The dialog works on master_ directly, so its result is not needed here.
    RunDialog(dialog);
}

void PasswordsManager::Search() {
    const QString text = searchBox_->text();
    // An empty list or empty search text does nothing: no sound and no highlight change.
    if (model_->rowCount() == 0 || text.isEmpty()) return;
    PlaySound(Sound::PasswordSearch);
    // searchColumn_ limits the search to the column chosen by the last header click, or
    // kAllColumns after Clear.
    const auto rows = SearchEntries(model_->Entries(), text.toStdString(), searchColumn_);
    model_->Highlight(rows);
    // A search with no results has already cleared the old highlights through Highlight.
    if (rows.empty()) SystemBeep(Beep::Exclamation);
}

void PasswordsManager::ClearSearch() {
    PlaySound(Sound::PasswordSearchCleared);
    searchBox_->clear();
    model_->ClearHighlight();
    columnMarker_->hide();
    // Back to searching every column, as before any header click.
    searchColumn_ = kAllColumns;
}

void PasswordsManager::HeaderClicked(int column) {
    model_->Sort(column, g_sortAscending);
    // One direction flag serves all columns: clicking Username sorts ascending, then clicking
    // eMail sorts descending.
    g_sortAscending = !g_sortAscending;
    // Rows have moved, so the old selection would point at another entry; it is dropped.
    list_->clearSelection();
    selectedRow_ = -1;
    const QString caption = model_->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
    columnMarker_->setToolTip(QStringLiteral("Search in ") + caption);
    columnMarker_->show();
    searchColumn_ = column;
}

void PasswordsManager::ShowContextMenu(const QPoint& at) {
    const QModelIndex index = list_->indexAt(at);
    // A right-click on a row selects it; a click on empty space keeps the earlier selection.
    if (index.isValid()) SelectRow(index.row());
    // Without a selected entry there is no menu.
    if (selectedRow_ < 0 || selectedRow_ >= model_->rowCount()) return;
    UpdateEntryActions();
    // The position is in viewport coordinates, the same ones indexAt used.
    contextMenu_->popup(list_->viewport()->mapToGlobal(at));
}

void PasswordsManager::CopyField(int field) {
    if (selectedRow_ < 0 || selectedRow_ >= model_->rowCount()) return;
    const QString text = QString::fromStdString(model_->Entry(selectedRow_).fields[static_cast<std::size_t>(field)]);
    // An empty field leaves the clipboard as it was.
    if (text.isEmpty()) return;
    // Only the password goes through CopySecret, marked as secret and cleared later; the other
    // fields are copied as plain text.
    if (field == kEntryPassword) {
        CopySecret(text);
    } else {
        QGuiApplication::clipboard()->setText(text);
    }
}

void PasswordsManager::GoToUrl() {
    if (selectedRow_ < 0 || selectedRow_ >= model_->rowCount()) return;
    const QString url = QString::fromStdString(model_->Entry(selectedRow_).fields[kEntryUrl]);
    if (!url.isEmpty()) OpenEntryUrl(this, url);
}

void PasswordsManager::DeleteEntry() {
    if (selectedRow_ < 0 || selectedRow_ >= model_->rowCount()) return;
    const PasswordEntry& entry = model_->Entry(selectedRow_);
    // An entry is named by what the list shows of it; a password is never shown.
    QString named;
    // The first non-empty field in this order names the entry: with no username but a URL, the URL
    // is shown.
    for (const int field : {kEntryUsername, kEntryUrl, kEntryEmail, kEntryCategory}) {
        const std::string& text = entry.fields[static_cast<std::size_t>(field)];
        if (!text.empty()) {
            named = QString::fromStdString(text);
            break;
        }
    }
    const QString question =
        named.isEmpty() ? QStringLiteral("Are you sure you want to delete the selected entry ?")
                        : QStringLiteral("Are you sure you want to delete the entry '%1' ?").arg(named);
    if (!MessageBox::Ask(this, QStringLiteral("Delete entry"),
                         question + QStringLiteral("\r\nThe DataBase on the disk changes only when you save."))) {
        return;
    }
    // Only the model changes; modified_ makes closing ask whether to save.
    model_->Remove(selectedRow_);
    selectedRow_ = -1;
    UpdateEntryActions();
    modified_ = true;
}

}  // namespace lockwarden
