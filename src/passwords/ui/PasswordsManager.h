#pragma once

#include "passwords/PasswordDatabase.h"
#include "platform/Secret.h"

#include <QMainWindow>

#include <filesystem>
#include <functional>

class QAction;
class QDialog;
class QLineEdit;
class QLabel;
class QMenu;
class QPushButton;
class QTableView;
class QToolButton;

namespace lockwarden {

class PasswordTableModel;

// Said when another program holds the lock of the manager's files: the window does not wait.
void ShowDatabaseBusy(QWidget* parent);

// "Passwords Manager": the modeless window over the encrypted password database. The entries
// live in memory only while it is open; the database on the disk changes only through
// "Save && Close" (or "Delete DataBase").
class PasswordsManager : public QMainWindow {
    Q_OBJECT

public:
    explicit PasswordsManager(std::filesystem::path appFolder, QWidget* parent = nullptr);
    ~PasswordsManager() override;

    // Runs a modal dialog and returns its result. Tests put a function here that fills the
    // dialog's fields and presses its buttons instead of waiting for a person.
    using DialogRunner = std::function<int(QDialog&)>;
    static void SetDialogRunner(DialogRunner runner);

    // How long a copied password stays on the clipboard (0 keeps it there), in place of the
    // "PasswordClipboardSeconds" setting (default 30).
    static void SetClipboardClearSeconds(int seconds);

    // The commands, as the menus, buttons and list call them.
    void OpenDatabase();
    void DeleteDatabase();
    void SaveAndClose();
    void CloseWindow();
    void NewEntry();
    void EditEntry(int row);
    void SetMasterPassword();
    void Search();
    void ClearSearch();
    void HeaderClicked(int column);
    void CopyField(int field);
    void GoToUrl();
    void DeleteEntry();

    const PasswordEntries& Entries() const;
    PasswordTableModel& Model() const { return *model_; }
    bool Modified() const { return modified_; }
    int SelectedRow() const { return selectedRow_; }
    void SelectRow(int row);
    int SearchColumn() const { return searchColumn_; }
    bool MasterPasswordSet() const { return !master_.get().empty(); }

    QTableView* List() const { return list_; }
    QLineEdit* SearchBox() const { return searchBox_; }
    QPushButton* SearchButton() const { return searchButton_; }
    QPushButton* ClearSearchButton() const { return clearButton_; }
    QToolButton* ColumnMarker() const { return columnMarker_; }
    QMenu* ContextMenu() const { return contextMenu_; }
    QAction* CopyEmailAction() const { return copyEmail_; }
    QAction* GoToUrlAction() const { return goToUrl_; }
    // The line over the list saying what to do while no DataBase is open; hidden otherwise.
    QLabel* Hint() const { return hint_; }

    QAction* openAction = nullptr;
    QAction* deleteAction = nullptr;
    QAction* saveAction = nullptr;
    QAction* closeAction = nullptr;
    QAction* entryAction = nullptr;
    QAction* masterAction = nullptr;

signals:
    // Said when the window opens and when it has closed, so that whoever opened it (the main
    // window's menu item) can follow without looking again and again.
    void OpenChanged(bool open);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildMenus();
    void BuildList();
    void SetMenuStates(bool databaseLocked);
    void LoadPasswordDatabase(PasswordEntries entries, const PasswordDatabaseStamp& opened);
    // True when the entries are on the disk (or there were none to write); otherwise the user
    // has been told why.
    bool SavePasswordDatabase();
    // Asks what becomes of unsaved changes; true when the window may close.
    bool SaveOrDiscard();
    void FinishClosing();
    void ShowContextMenu(const QPoint& at);
    void UpdateEntryActions();
    void UpdateHint();
    int RunDialog(QDialog& dialog);

    std::filesystem::path appFolder_;
    std::filesystem::path database_;
    PasswordTableModel* model_ = nullptr;
    QTableView* list_ = nullptr;
    QLineEdit* searchBox_ = nullptr;
    QPushButton* searchButton_ = nullptr;
    QPushButton* clearButton_ = nullptr;
    QToolButton* columnMarker_ = nullptr;
    QMenu* contextMenu_ = nullptr;
    QAction* copyEmail_ = nullptr;
    QAction* goToUrl_ = nullptr;
    QLabel* hint_ = nullptr;
    bool locked_ = false;
    WipedString master_;
    // What the database file held when this window opened it (or found none, or deleted it):
    // a save over anything else would throw away what another program wrote.
    PasswordDatabaseStamp opened_;
    bool modified_ = false;
    int selectedRow_ = -1;
    int searchColumn_ = -1;
};

}  // namespace lockwarden
