// The password manager's windows, opened from the main window's menu and driven as a user
// would: menus, the two dialogs, the list's header and context commands.

#include "GuiTestSupport.h"

#include "cipher/FileCipher.h"
#include "passwords/PasswordDatabase.h"
#include "passwords/ui/MasterPasswordDialog.h"
#include "passwords/ui/PasswordEntryDialog.h"
#include "passwords/ui/PasswordTableModel.h"
#include "app/controllers/PasswordsController.h"
#include "passwords/ui/PasswordsManager.h"

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

namespace lockwarden::test {
namespace {

namespace fs = std::filesystem;

using DialogScript = std::function<int(QDialog&)>;

class PasswordsManagerTest : public MainDialogTest {
protected:
    PasswordsManagerTest() {
        fs::create_directories(folder / "Settings");
        PasswordsManager::SetDialogRunner([this](QDialog& dialog) {
            if (scripts.empty()) {
                ADD_FAILURE() << "no script for " << dialog.windowTitle().toStdString();
                return 0;
            }
            auto script = std::move(scripts.front());
            scripts.pop_front();
            return script(dialog);
        });
    }
    ~PasswordsManagerTest() override {
        PasswordsManager::SetDialogRunner({});
    }

    PasswordsManager& Open() {
        ui.actionPasswordsManager->trigger();
        PasswordsManager* manager = Manager();
        if (!manager) throw std::runtime_error("the menu opened no password manager");
        return *manager;
    }
    PasswordsManager* Manager() {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* m = qobject_cast<PasswordsManager*>(w); m && m->isVisible()) return m;
        }
        return nullptr;
    }

    // Types into the master password dialog and presses OK, as many times as passwords given.
    static DialogScript Master(std::vector<QString> passwords, QString verify = {}) {
        return [=](QDialog& d) {
            auto& dialog = dynamic_cast<MasterPasswordDialog&>(d);
            for (const QString& password : passwords) {
                dialog.PasswordField()->setText(password);
                dialog.VerifyField()->setText(verify.isNull() ? password : verify);
                dialog.OkButton()->click();
            }
            return dialog.result();
        };
    }

    static DialogScript NewEntry(std::array<QString, kEntryFieldCount> fields,
                                 std::function<void(PasswordEntryDialog&)> more = {}) {
        return [=](QDialog& d) {
            auto& dialog = dynamic_cast<PasswordEntryDialog&>(d);
            dialog.UsernameField()->setText(fields[kEntryUsername]);
            dialog.PasswordField()->setText(fields[kEntryPassword]);
            dialog.VerifyField()->setText(fields[kEntryPassword]);
            dialog.EmailField()->setText(fields[kEntryEmail]);
            dialog.UrlField()->setText(fields[kEntryUrl]);
            dialog.CategoryBox()->setEditText(fields[kEntryCategory]);
            dialog.NotesBox()->setPlainText(fields[kEntryNotes]);
            if (more) more(dialog);
            dialog.OkButton()->click();
            return dialog.result();
        };
    }

    std::vector<std::string> Column(PasswordsManager& m, int column) {
        std::vector<std::string> texts;
        for (const auto& e : m.Entries()) texts.push_back(e.fields[static_cast<std::size_t>(column)]);
        return texts;
    }

    fs::path Database() const { return PasswordDatabaseFile(folder.path()); }

    // What another program's save leaves: a whole database put in place by a rename.
    void SaveAsAnotherProgram(const PasswordEntries& entries, const std::string& master) {
        std::string clear;
        FormatPasswordDatabase(entries, clear);
        WriteFile(folder / "other.clear", clear);
        EncryptFileAES(folder / "other.clear", folder / "other.lwd", master, true);
        fs::remove(folder / "other.clear");
        fs::rename(folder / "other.lwd", Database());
    }

    static PasswordEntry Entry(const std::string& username) {
        PasswordEntry entry;
        entry.fields[kEntryUsername] = username;
        return entry;
    }

    std::deque<DialogScript> scripts;
};

TEST_F(PasswordsManagerTest, OpensWithItsListAndGraysTheMenuItem) {
    PasswordsManager& m = Open();
    EXPECT_EQ(m.windowTitle(), "Passwords Manager");
    EXPECT_FALSE(ui.actionPasswordsManager->isEnabled());
    // No database yet: entries can be added, there is nothing to open or delete.
    EXPECT_TRUE(m.entryAction->isEnabled());
    EXPECT_TRUE(m.saveAction->isEnabled());
    EXPECT_FALSE(m.openAction->isEnabled());
    EXPECT_FALSE(m.deleteAction->isEnabled());
    const QStringList captions = {"Username", "Password", "eMail", "URL", "Category", "Notes"};
    const int widths[] = {120, 120, 120, 160, 120, 235};
    for (int c = 0; c < kEntryFieldCount; ++c) {
        EXPECT_EQ(m.Model().headerData(c, Qt::Horizontal, Qt::DisplayRole).toString(), captions[c]);
        EXPECT_EQ(m.List()->columnWidth(c), widths[c]);
    }
    EXPECT_TRUE(m.List()->horizontalHeader()->sectionsMovable());
    EXPECT_EQ(m.SearchBox()->maxLength(), 127);

}

// The menu item is enabled again the moment the manager has closed, however it closed: it used
// to wait for a timer that looked at a process-wide state every two seconds.
TEST_F(PasswordsManagerTest, TheMenuItemIsBackAsSoonAsTheManagerCloses) {
    const std::vector<std::pair<const char*, std::function<void(PasswordsManager&)>>> ways = {
        {"File > Close", [](PasswordsManager& m) { m.closeAction->trigger(); }},
        {"close box", [](PasswordsManager& m) { m.close(); }},
        {"Save && Close with nothing to save", [](PasswordsManager& m) { m.saveAction->trigger(); }},
        {"Save && Close", [this](PasswordsManager& m) {
             scripts.push_back(NewEntry({"erin", "pw-e", "", "", "", ""}));
             m.entryAction->trigger();
             scripts.push_back(Master({"master pw"}));
             m.masterAction->trigger();
             m.saveAction->trigger();
         }},
    };
    for (const auto& [how, close] : ways) {
        SCOPED_TRACE(how);
        fs::remove(Database());
        PasswordsManager& m = Open();
        ASSERT_FALSE(ui.actionPasswordsManager->isEnabled());
        close(m);
        ASSERT_FALSE(m.isVisible());
        EXPECT_TRUE(ui.actionPasswordsManager->isEnabled());
    }
}

TEST_F(PasswordsManagerTest, EntriesSavedUnderTheMasterPasswordOpenAgain) {
    PasswordsManager& m = Open();
    // Saving wants a master password first.
    scripts.push_back(NewEntry({"alice", "pw1", "a@example.org", "https://example.org", "Web",
                                "one\ntwo\nthree"}));
    m.entryAction->trigger();
    ASSERT_EQ(m.Entries().size(), 1u);
    EXPECT_EQ(m.Entries()[0].fields[kEntryNotes], "one\r\ntwo\r\nthree");
    EXPECT_TRUE(m.Modified());
    m.saveAction->trigger();
    EXPECT_EQ(boxes.Shown().back().title, "Master Password required");
    EXPECT_TRUE(m.isVisible());

    // Too short, then different, then accepted.
    scripts.push_back([](QDialog& d) {
        auto& dialog = dynamic_cast<MasterPasswordDialog&>(d);
        EXPECT_EQ(dialog.Group()->title(), "Enter the Master Password for this DataBase");
        EXPECT_TRUE(dialog.VerifyField()->isVisibleTo(&dialog));
        Master({"four"})(d);
        Master({"master one"}, "master two")(d);
        return Master({"master one"})(d);
    });
    m.masterAction->trigger();
    const std::vector<ShownMessage> refused(boxes.Shown().end() - 2, boxes.Shown().end());
    EXPECT_EQ(refused[0], (ShownMessage{"Password length",
                                        "Password length should be at least 5 characters.",
                                        MessageIcon::Warning}));
    EXPECT_EQ(refused[1], (ShownMessage{"Passwords don't match",
                                        "The two passwords don't match.\r\nFields Password and Verify",
                                        MessageIcon::Warning}));
    m.saveAction->trigger();
    EXPECT_FALSE(m.isVisible());
    EXPECT_TRUE(ui.actionPasswordsManager->isEnabled());
    EXPECT_EQ(m.Entries().size(), 0u);  // the logins left memory with the window
    // Only the database and the category the entry brought.
    std::vector<std::string> settings;
    for (const auto& e : fs::directory_iterator(folder / "Settings")) settings.push_back(e.path().filename());
    std::sort(settings.begin(), settings.end());
    EXPECT_EQ(settings, (std::vector<std::string>{"passwords_categories.ini", "passwords_manager.ini.lwd",
                                                  "passwords_manager.lock"}));

    PasswordsManager& again = Open();
    EXPECT_TRUE(again.Entries().empty());
    EXPECT_FALSE(again.entryAction->isEnabled());
    EXPECT_FALSE(again.masterAction->isEnabled());
    EXPECT_FALSE(again.saveAction->isEnabled());
    EXPECT_TRUE(again.openAction->isEnabled());
    boxes.Clear();
    scripts.push_back([](QDialog& d) {
        auto& dialog = dynamic_cast<MasterPasswordDialog&>(d);
        EXPECT_EQ(dialog.Group()->title(), "Enter the Master Password to unlock the DataBase");
        EXPECT_EQ(dialog.WarningGroup()->title(), " Encrypted DataBase ");
        EXPECT_FALSE(dialog.VerifyField()->isVisibleTo(&dialog));
        return Master({"wrong master", "master one"})(d);
    });
    again.openAction->trigger();
    EXPECT_EQ(boxes.Shown(), (std::vector<ShownMessage>{{"Wrong password",
                                                         "Wrong password.\r\nYou entered an incorrect password.",
                                                         MessageIcon::Error}}));
    ASSERT_EQ(again.Entries().size(), 1u);
    EXPECT_EQ(again.Entries()[0].fields[kEntryUsername], "alice");
    EXPECT_TRUE(again.entryAction->isEnabled());
    EXPECT_FALSE(again.openAction->isEnabled());
    EXPECT_TRUE(again.MasterPasswordSet());
}

TEST_F(PasswordsManagerTest, WrongPasswordThatPassesThePaddingIsRefused) {
    fs::copy_file(fs::path(LOCKWARDEN_VECTOR_DIR) / "password_database.lwd", Database());
    const std::string before = ReadFile(Database());
    std::string wrong;
    for (const auto& record : ReadVectors("password_database.txt")) {
        if (record[0] == "wrong") wrong = FromHex(record[1]);
    }
    PasswordsManager& m = Open();
    // The refused password does not stay in its field for the next try.
    QString left = "not looked at";
    scripts.push_back([&](QDialog& d) {
        auto& dialog = dynamic_cast<MasterPasswordDialog&>(d);
        dialog.PasswordField()->setText(QString::fromStdString(wrong));
        dialog.OkButton()->click();
        left = dialog.PasswordField()->text();
        return dialog.result();
    });
    m.openAction->trigger();
    EXPECT_EQ(left, "");
    ASSERT_FALSE(boxes.Shown().empty());
    EXPECT_EQ(boxes.Shown().back().title, "Wrong password");
    EXPECT_TRUE(m.Entries().empty());
    EXPECT_FALSE(m.saveAction->isEnabled());
    EXPECT_EQ(ReadFile(Database()), before);
}

// A damaged database is not blamed on the password the user typed right.
TEST_F(PasswordsManagerTest, ADamagedDatabaseSaysSo) {
    std::string bytes = ReadFile(fs::path(LOCKWARDEN_VECTOR_DIR) / "password_database.lwd");
    bytes[200] = static_cast<char>(bytes[200] ^ 0x41);
    WriteFile(Database(), bytes);
    std::string master;
    for (const auto& record : ReadVectors("password_database.txt")) {
        if (record[0] == "database") master = FromHex(record[1]);
    }
    PasswordsManager& m = Open();
    scripts.push_back(Master({QString::fromStdString(master)}));
    m.openAction->trigger();
    ASSERT_FALSE(boxes.Shown().empty());
    EXPECT_EQ(boxes.Shown().back(),
              (ShownMessage{"Damaged DataBase",
                            "The DataBase may be damaged: the password opens parts of it, but "
                            "not all of it.",
                            MessageIcon::Error}));
    EXPECT_TRUE(m.Entries().empty());
    EXPECT_EQ(ReadFile(Database()), bytes);
}

TEST_F(PasswordsManagerTest, EntryDialogRulesAndGenerator) {
    PasswordsManager& m = Open();
    // Only spaces: nothing added. Only a category: added.
    scripts.push_back(NewEntry({"  ", " ", "", "", "   ", "  "}));
    m.NewEntry();
    EXPECT_TRUE(m.Entries().empty());
    EXPECT_FALSE(m.Modified());
    scripts.push_back(NewEntry({"", "", "", "", " Cards ", ""}));
    m.NewEntry();
    ASSERT_EQ(m.Entries().size(), 1u);
    EXPECT_EQ(m.Entries()[0].fields[kEntryCategory], "Cards");

    // Different password and verify: warned, the dialog stays.
    scripts.push_back([](QDialog& raw) {
        auto& d = dynamic_cast<PasswordEntryDialog&>(raw);
        d.UsernameField()->setText("u");
        d.PasswordField()->setText("one");
        d.VerifyField()->setText("two");
        d.OkButton()->click();
        return d.result();
    });
    m.NewEntry();
    EXPECT_EQ(boxes.Shown().back(),
              (ShownMessage{"Passwords don't match",
                            "The two passwords don't match.\r\nFields Password and Verify.",
                            MessageIcon::Warning}));
    EXPECT_EQ(m.Entries().size(), 1u);

    // The generator: 8, 9 ... 30, then 8 again; every opening starts at 8.
    for (int opening = 0; opening < 2; ++opening) {
        scripts.push_back([](QDialog& raw) {
            auto& d = dynamic_cast<PasswordEntryDialog&>(raw);
            EXPECT_EQ(d.windowTitle(), "New entry");
            for (int expected : {8, 9, 10}) {
                d.GenerateButton()->click();
                EXPECT_EQ(d.PasswordField()->text().size(), expected);
                EXPECT_EQ(d.VerifyField()->text(), d.PasswordField()->text());
                EXPECT_EQ(d.LengthLabel()->text(), QString("(%1)").arg(expected));
            }
            for (int i = 11; i <= 30; ++i) d.GenerateButton()->click();
            EXPECT_EQ(d.PasswordField()->text().size(), 30);
            d.GenerateButton()->click();
            EXPECT_EQ(d.PasswordField()->text().size(), 8);
            d.CancelButton()->click();
            return d.result();
        });
        m.NewEntry();
    }
    EXPECT_EQ(m.Entries().size(), 1u);

    // Editing: the row's texts fill the dialog, OK replaces them.
    scripts.push_back([](QDialog& raw) {
        auto& d = dynamic_cast<PasswordEntryDialog&>(raw);
        EXPECT_EQ(d.windowTitle(), "Edit entry");
        EXPECT_EQ(d.CategoryBox()->currentText(), "Cards");
        d.UsernameField()->setText("bob");
        d.OkButton()->click();
        return d.result();
    });
    m.EditEntry(0);
    EXPECT_EQ(m.Entries()[0].fields[kEntryUsername], "bob");
    EXPECT_EQ(m.Entries()[0].fields[kEntryCategory], "Cards");
}

TEST_F(PasswordsManagerTest, CategoriesJoinAndLeaveTheList) {
    WriteFile(folder / "Settings" / "passwords_categories.ini", "Web\r\nBank\r\nWeb\r\n");
    PasswordsManager& m = Open();
    scripts.push_back([](QDialog& raw) {
        auto& d = dynamic_cast<PasswordEntryDialog&>(raw);
        EXPECT_EQ(d.CategoryBox()->count(), 3);  // the duplicate shows in the drop-down
        EXPECT_GE(d.CategoryBox()->maxVisibleItems(), 10);
        d.CategoryBox()->setEditText("  Bank ");
        d.RemoveButton()->click();
        EXPECT_EQ(d.CategoryBox()->count(), 1);
        d.UsernameField()->setText("x");
        d.CategoryBox()->setEditText("Mail");
        d.OkButton()->click();
        return d.result();
    });
    m.NewEntry();
    EXPECT_EQ(ReadFile(folder / "Settings" / "passwords_categories.ini"), "Mail\r\nWeb\r\n");
}

class FilledManager : public PasswordsManagerTest {
protected:
    FilledManager() : m(Open()) {
        for (const auto& fields : std::vector<std::array<QString, kEntryFieldCount>>{
                 {"carol", "pw-c", "c@mail.org", "", "Bank", "savings"},
                 {"Alice", "pw-a", "", "https://shop.example", "Web", ""},
                 {"bob", "pw-b", "bob@mail.org", "", "web", "met at the bank"}}) {
            scripts.push_back(NewEntry(fields));
            m.NewEntry();
        }
    }
    PasswordsManager& m;
};

TEST_F(FilledManager, HeaderSortsAlternatingAndNarrowsTheSearch) {
    m.List()->horizontalHeader()->sectionClicked(kEntryUsername);
    EXPECT_EQ(Column(m, kEntryUsername), (std::vector<std::string>{"Alice", "bob", "carol"}));
    m.HeaderClicked(kEntryUsername);
    EXPECT_EQ(Column(m, kEntryUsername), (std::vector<std::string>{"carol", "bob", "Alice"}));
    m.HeaderClicked(kEntryCategory);  // the toggle is one for all columns: ascending again
    EXPECT_EQ(Column(m, kEntryUsername), (std::vector<std::string>{"carol", "bob", "Alice"}));
    EXPECT_FALSE(m.ColumnMarker()->isHidden());
    EXPECT_EQ(m.SearchColumn(), kEntryCategory);

    // Narrowed to the category column, "BANK" finds only carol, not bob's notes.
    m.SearchBox()->setText("BANK");
    m.SearchButton()->click();
    std::vector<bool> found;
    for (int r = 0; r < 3; ++r) found.push_back(m.Model().Highlighted(r));
    EXPECT_EQ(found, (std::vector<bool>{true, false, false}));

    m.ClearSearchButton()->click();
    EXPECT_TRUE(m.SearchBox()->text().isEmpty());
    EXPECT_TRUE(m.ColumnMarker()->isHidden());
    EXPECT_EQ(m.SearchColumn(), -1);
    m.SearchBox()->setText("BANK");
    m.SearchButton()->click();
    found.clear();
    for (int r = 0; r < 3; ++r) found.push_back(m.Model().Highlighted(r));
    EXPECT_EQ(found, (std::vector<bool>{true, true, false}));
}

// Entries without an address or a URL grey the commands that would have nothing to act on.
TEST_F(FilledManager, CopyEmailAndGoToUrlOnlyForEntriesThatHaveThem) {
    struct Case {
        int row;
        bool email, url;
    };
    // carol has an address, Alice a URL, bob an address.
    for (const Case& c : {Case{0, true, false}, Case{1, false, true}, Case{2, true, false}}) {
        SCOPED_TRACE(c.row);
        m.SelectRow(c.row);
        EXPECT_EQ(m.CopyEmailAction()->isEnabled(), c.email);
        EXPECT_EQ(m.GoToUrlAction()->isEnabled(), c.url);
    }
    EXPECT_FALSE(m.Hint()->isVisibleTo(&m));
}

// Everything by keyboard: Enter or F2 edits, Delete asks, Tab and Ctrl+F reach the search box,
// and every menu item has an access key of its own within its menu.
TEST_F(FilledManager, KeyboardAloneEditsDeletesAndSearches) {
    m.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&m));
    QTableView* list = m.List();
    list->setFocus();
    list->setCurrentIndex(m.Model().index(1, 0));
    for (const auto key : {Qt::Key_F2, Qt::Key_Return}) {
        scripts.push_back([key](QDialog& d) {
            auto& dialog = dynamic_cast<PasswordEntryDialog&>(d);
            EXPECT_EQ(dialog.windowTitle(), "Edit entry");
            dialog.UsernameField()->setText(dialog.UsernameField()->text() + (key == Qt::Key_F2 ? "2" : "R"));
            dialog.OkButton()->click();
            return dialog.result();
        });
        QTest::keyClick(list, key);
    }
    EXPECT_TRUE(scripts.empty());
    EXPECT_EQ(Column(m, kEntryUsername), (std::vector<std::string>{"carol", "Alice2R", "bob"}));

    QTest::keyClick(list, Qt::Key_Delete);
    EXPECT_EQ(boxes.Shown().back().title, "Delete entry");
    EXPECT_EQ(m.Entries().size(), 3u);
    boxes.Answer(true);
    QTest::keyClick(list, Qt::Key_Delete);
    EXPECT_EQ(Column(m, kEntryUsername), (std::vector<std::string>{"carol", "bob"}));

    list->setFocus();
    QTest::keyClick(list, Qt::Key_Tab);
    EXPECT_TRUE(m.SearchBox()->hasFocus());
    list->setFocus();
    QTest::keyClick(list, Qt::Key_F, Qt::ControlModifier);
    EXPECT_TRUE(m.SearchBox()->hasFocus());
    EXPECT_FALSE(m.SearchBox()->accessibleName().isEmpty());

    std::vector<QMenu*> menus{m.ContextMenu()};
    for (QAction* title : m.menuBar()->actions()) {
        ASSERT_NE(title->menu(), nullptr);
        menus.push_back(title->menu());
    }
    for (QMenu* menu : menus) {
        std::set<QChar> keys;
        for (QAction* item : menu->actions()) {
            if (item->isSeparator()) continue;
            const QString text = QString(item->text()).replace("&&", "");
            const auto at = text.indexOf('&');
            ASSERT_TRUE(at >= 0 && at + 1 < text.size()) << item->text().toStdString();
            EXPECT_TRUE(keys.insert(text[at + 1].toLower()).second) << item->text().toStdString();
        }
    }
}

// A user who opens the manager learns what to do next, and where the window is: over the main
// window, with the program's icon.
TEST_F(PasswordsManagerTest, OpensOverTheMainWindowWithAHintWhileNoDatabaseIsOpen) {
    dialog.show();
    {
        PasswordsManager& m = Open();
        EXPECT_FALSE(m.windowIcon().isNull());
        EXPECT_EQ(m.windowIcon().cacheKey(), QApplication::windowIcon().cacheKey());
        EXPECT_TRUE(dialog.frameGeometry().contains(m.frameGeometry().center()));
        EXPECT_TRUE(m.Hint()->isVisibleTo(&m));
        EXPECT_TRUE(m.Hint()->text().startsWith("No entries yet. Use New > Entry"))
            << m.Hint()->text().toStdString();
        scripts.push_back(NewEntry({"dave", "pw-d", "", "", "", ""}));
        m.NewEntry();
        EXPECT_FALSE(m.Hint()->isVisibleTo(&m));
        scripts.push_back(Master({"master pw"}));
        m.masterAction->trigger();
        m.saveAction->trigger();
        ASSERT_TRUE(fs::exists(Database()));
    }
    PasswordsManager& again = Open();
    EXPECT_TRUE(again.Hint()->isVisibleTo(&again));
    EXPECT_TRUE(again.Hint()->text().startsWith("The DataBase is locked. Use File > Open DataBase"))
        << again.Hint()->text().toStdString();
    scripts.push_back(Master({"master pw"}));
    again.openAction->trigger();
    EXPECT_EQ(Column(again, kEntryUsername), std::vector<std::string>{"dave"});
    EXPECT_FALSE(again.Hint()->isVisibleTo(&again));
}

TEST_F(FilledManager, ContextCommandsCopyAndDelete) {
    // The list never shows a password; copying it is how it leaves the window.
    const auto shown = [&](int row, int column) {
        return m.Model().data(m.Model().index(row, column), Qt::DisplayRole).toString();
    };
    EXPECT_EQ(shown(1, kEntryPassword), "*****");
    EXPECT_EQ(shown(2, kEntryNotes), "met at the bank");
    m.SelectRow(1);
    m.CopyField(kEntryUsername);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "Alice");
    PasswordsManager::SetClipboardClearSeconds(1);
    m.CopyField(kEntryPassword);
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->text(), "pw-a");
    EXPECT_TRUE(data->hasFormat("x-kde-passwordManagerHint"));
    QTRY_VERIFY_WITH_TIMEOUT(QGuiApplication::clipboard()->text().isEmpty(), 5000);
    // Something copied since is left alone. The clean-up is a timer of the application; one
    // started after it with the same delay fires after it, so once that one fired the clean-up
    // has looked at the clipboard.
    m.CopyField(kEntryPassword);
    QGuiApplication::clipboard()->setText("copied later");
    auto looked = std::make_shared<bool>(false);
    QTimer::singleShot(1000, qApp, [looked] { *looked = true; });
    QTRY_VERIFY_WITH_TIMEOUT(*looked, 60000);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "copied later");
    PasswordsManager::SetClipboardClearSeconds(30);

    const QList<QAction*> items = m.ContextMenu()->actions();
    ASSERT_EQ(items.size(), 8);
    EXPECT_EQ(items[0]->text(), "&Edit entry\tEnter, F2");
    EXPECT_TRUE(items[1]->isSeparator());
    EXPECT_EQ(items[2]->text(), "Copy &Username");
    EXPECT_EQ(items[5]->text(), "&Go to URL");
    EXPECT_TRUE(items[6]->isSeparator());
    // "Delete entry" asks, No by default.
    items[7]->trigger();
    EXPECT_EQ(boxes.Shown().back(),
              (ShownMessage{"Delete entry",
                            "Are you sure you want to delete the entry 'Alice' ?\r\nThe DataBase on the disk "
                            "changes only when you save.",
                            MessageIcon::Question}));
    EXPECT_EQ(Column(m, kEntryUsername), (std::vector<std::string>{"carol", "Alice", "bob"}));
    EXPECT_EQ(m.SelectedRow(), 1);
    boxes.Answer(true);
    items[7]->trigger();
    EXPECT_EQ(Column(m, kEntryUsername), (std::vector<std::string>{"carol", "bob"}));
    EXPECT_EQ(m.SelectedRow(), -1);

    // Closing after a change asks; Cancel keeps the window, Discard closes without saving.
    boxes.Press("Cancel");
    m.closeAction->trigger();
    EXPECT_TRUE(m.isVisible());
    EXPECT_EQ(boxes.Shown().back(), (ShownMessage{"DataBase not saved",
                                                  "Save changes to the password database?",
                                                  MessageIcon::Question}));
    boxes.Press("Discard");
    m.close();
    EXPECT_FALSE(m.isVisible());
    EXPECT_FALSE(fs::exists(Database()));
}

TEST_F(PasswordsManagerTest, DeletingAllAndSavingKeepsTheDatabase) {
    SaveAsAnotherProgram({PasswordEntry{}}, "the master");
    const std::string before = ReadFile(Database());
    PasswordsManager& m = Open();
    scripts.push_back(Master({"the master"}));
    m.openAction->trigger();
    ASSERT_EQ(m.Entries().size(), 1u);
    m.SelectRow(0);
    boxes.Answer(true);
    m.DeleteEntry();
    m.saveAction->trigger();
    EXPECT_FALSE(m.isVisible());
    EXPECT_EQ(ReadFile(Database()), before);

    // Delete DataBase asks, then wipes it.
    PasswordsManager& again = Open();
    boxes.Answer(true);
    again.deleteAction->trigger();
    EXPECT_EQ(boxes.Shown().back(), (ShownMessage{"Delete DataBase",
                                                  "Are you sure you want to delete the DataBase ?",
                                                  MessageIcon::Question}));
    EXPECT_FALSE(fs::exists(Database()));
    EXPECT_TRUE(again.entryAction->isEnabled());
    again.OpenDatabase();
    EXPECT_EQ(boxes.Shown().back(),
              (ShownMessage{"Empty DataBase", "The Database is empty.", MessageIcon::Warning}));
}

// A script ran `passwords add` while the window held the database open: saving the window's
// list would throw that entry away. The save is refused with a message, the window and its
// entries stay, and the file keeps what the other program wrote.
TEST_F(PasswordsManagerTest, SaveOverADatabaseChangedMeanwhileIsRefused) {
    SaveAsAnotherProgram({Entry("first")}, "the master");
    PasswordsManager& m = Open();
    scripts.push_back(Master({"the master"}));
    m.openAction->trigger();
    ASSERT_EQ(m.Entries().size(), 1u);
    scripts.push_back(NewEntry({"typed here", "", "", "", "", ""}));
    m.entryAction->trigger();
    ASSERT_EQ(m.Entries().size(), 2u);

    SaveAsAnotherProgram({Entry("first"), Entry("added by a script")}, "the master");
    const std::string theirs = ReadFile(Database());
    boxes.Clear();
    m.saveAction->trigger();
    const ShownMessage changed{"DataBase changed",
                               "The DataBase was changed by another program after it was opened "
                               "here.\r\nSaving would throw those changes away, so nothing was "
                               "saved.\r\nYour entries stay in this window.",
                               MessageIcon::Warning};
    EXPECT_EQ(boxes.Shown(), std::vector<ShownMessage>{changed});
    EXPECT_TRUE(m.isVisible());
    EXPECT_TRUE(m.Modified());
    EXPECT_EQ(Column(m, kEntryUsername), (std::vector<std::string>{"first", "typed here"}));
    EXPECT_EQ(ReadFile(Database()), theirs);

    // A database that appeared after the window found none is someone else's just the same.
    boxes.Press("Discard");
    m.close();
    fs::remove(Database());
    PasswordsManager& fresh = Open();
    scripts.push_back(NewEntry({"new here", "", "", "", "", ""}));
    fresh.entryAction->trigger();
    scripts.push_back(Master({"new master"}));
    fresh.masterAction->trigger();
    SaveAsAnotherProgram({Entry("created by a script")}, "the master");
    boxes.Clear();
    fresh.saveAction->trigger();
    EXPECT_EQ(boxes.Shown(), std::vector<ShownMessage>{changed});
    EXPECT_TRUE(fresh.isVisible());
    PasswordEntries kept;
    ASSERT_TRUE(UnlockPasswordDatabase(Database(), "the master", kept));
    EXPECT_EQ(kept, PasswordEntries{Entry("created by a script")});
}

// Saved over what it opened itself, the window writes, and the file is private to its owner.
TEST_F(PasswordsManagerTest, SaveOverTheDatabaseItOpenedWritesAPrivateFile) {
    SaveAsAnotherProgram({Entry("first")}, "the master");
    ::chmod(Database().c_str(), 0644);
    PasswordsManager& m = Open();
    scripts.push_back(Master({"the master"}));
    m.openAction->trigger();
    scripts.push_back(NewEntry({"second", "", "", "", "", ""}));
    m.entryAction->trigger();
    m.saveAction->trigger();
    EXPECT_FALSE(m.isVisible());
    PasswordEntries saved;
    ASSERT_TRUE(UnlockPasswordDatabase(Database(), "the master", saved));
    EXPECT_EQ(saved, (PasswordEntries{Entry("first"), Entry("second")}));
    EXPECT_EQ(fs::status(Database()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

// While another program holds the lock of the manager's files the window does not freeze
// waiting for it: it says so, writes nothing, and a later save goes through.
TEST_F(PasswordsManagerTest, SaveWhileAnotherProgramWritesSaysSo) {
    PasswordsManager& m = Open();
    scripts.push_back(NewEntry({"mine", "", "", "", "", ""}));
    m.entryAction->trigger();
    scripts.push_back(Master({"new master"}));
    m.masterAction->trigger();
    {
        const PasswordFilesLock other(Database().parent_path());
        boxes.Clear();
        m.saveAction->trigger();
        EXPECT_EQ(boxes.Shown(),
                  (std::vector<ShownMessage>{{"DataBase in use",
                                              "Another program is changing the DataBase right now.\r\n"
                                              "Nothing was written; try again in a moment.",
                                              MessageIcon::Warning}}));
        EXPECT_TRUE(m.isVisible());
        EXPECT_FALSE(fs::exists(Database()));
    }
    m.saveAction->trigger();
    EXPECT_FALSE(m.isVisible());
    PasswordEntries saved;
    ASSERT_TRUE(UnlockPasswordDatabase(Database(), "new master", saved));
    EXPECT_EQ(saved, PasswordEntries{Entry("mine")});
}

const ShownMessage kSaveChanges{"DataBase not saved", "Save changes to the password database?",
                                MessageIcon::Question};
const QStringList kSaveButtons{"Save", "Discard", "*Cancel"};

// Closing with unsaved entries offers to save them: Cancel is the default and keeps the
// window; a Save that fails keeps it too and says why; a Save that works closes it.
TEST_F(FilledManager, ClosingWithUnsavedEntriesOffersToSaveThem) {
    boxes.Clear();
    m.closeAction->trigger();  // nothing pressed: the safe answer
    EXPECT_TRUE(m.isVisible());
    EXPECT_EQ(boxes.Shown(), std::vector<ShownMessage>{kSaveChanges});
    EXPECT_EQ(boxes.Buttons(), std::vector<QStringList>{kSaveButtons});

    // No master password yet: the save cannot happen, the entries stay.
    boxes.Clear();
    boxes.Press("Save");
    m.close();
    EXPECT_TRUE(m.isVisible());
    ASSERT_EQ(boxes.Shown().size(), 2u);
    EXPECT_EQ(boxes.Shown()[1].title, "Master Password required");
    EXPECT_EQ(m.Entries().size(), 3u);
    EXPECT_FALSE(fs::exists(Database()));

    scripts.push_back(Master({"the master"}));
    m.masterAction->trigger();
    boxes.Press("Save");
    m.close();
    EXPECT_FALSE(m.isVisible());
    PasswordEntries saved;
    ASSERT_TRUE(UnlockPasswordDatabase(Database(), "the master", saved));
    EXPECT_EQ(saved.size(), 3u);
}

// A save that fails says which file and why: the reason alone ("No such file or directory")
// left the user guessing what to mend. The window and its entries stay for another try.
TEST_F(FilledManager, AFailedSaveNamesTheFileAndTheReason) {
    scripts.push_back(Master({"the master"}));
    m.masterAction->trigger();
    const fs::path settings = folder / "Settings";
    rlimit normal{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &normal), 0);
    struct Case {
        const char* what;
        std::function<void()> fail, mend;
        QString text;
    };
    const Case cases[] = {
        {"the Settings folder is gone", [&] { fs::rename(settings, folder / "moved"); },
         [&] { fs::rename(folder / "moved", settings); },
         "Encryption error.\r\nThe DataBase was not saved: cannot open the lock file " +
             TextFromPath(PasswordFilesLock::LockFile(settings)) +
             " of the password database: No such file or directory"},
        // A file may grow no more: what a full disk does to the write, without filling one.
        {"the file cannot be written",
         [&] {
             std::signal(SIGXFSZ, SIG_IGN);
             const rlimit none{0, normal.rlim_max};
             ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &none), 0);
         },
         [&] {
             ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &normal), 0);
             std::signal(SIGXFSZ, SIG_DFL);
         },
         "Encryption error.\r\nThe DataBase was not saved: cannot write the password database " +
             TextFromPath(Database()) + ": File too large"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        boxes.Clear();
        c.fail();
        m.saveAction->trigger();
        c.mend();
        EXPECT_EQ(boxes.Shown(), (std::vector<ShownMessage>{
                                     {"Encryption error", c.text, MessageIcon::Warning}}));
        EXPECT_TRUE(m.isVisible());
        EXPECT_EQ(m.Entries().size(), 3u);
        EXPECT_FALSE(fs::exists(Database()));
    }
    m.saveAction->trigger();
    EXPECT_FALSE(m.isVisible());
    PasswordEntries saved;
    ASSERT_TRUE(UnlockPasswordDatabase(Database(), "the master", saved));
    EXPECT_EQ(saved.size(), 3u);
}

// Quit, Alt+Q, "Exit" and the main window's close box used to end the program with the
// manager's unsaved entries in it, without a word.
TEST_F(FilledManager, QuittingAsksAboutUnsavedEntriesFirst) {
    scripts.push_back(Master({"the master"}));
    m.masterAction->trigger();
    const std::vector<std::pair<const char*, std::function<void()>>> quits_by = {
        {"Quit button", [this] { ui.quitButton->click(); }},
        // A mnemonic clicks its button a moment later, as a click shown on the screen.
        {"Alt+Q",
         [this] {
             QTest::keyClick(&dialog, Qt::Key_Q, Qt::AltModifier);
             EXPECT_TRUE(QTest::qWaitFor([this] { return !boxes.Shown().empty(); }, 60000));
         }},
        {"Exit", [this] { ui.actionExit->trigger(); }},
        {"close box", [this] { dialog.close(); }},
    };
    // The key reaches the button's mnemonic only in the active window.
    dialog.show();
    dialog.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    for (const auto& [how, quit] : quits_by) {
        SCOPED_TRACE(how);
        boxes.Clear();
        boxes.Press("Cancel");
        quit();
        EXPECT_EQ(quits, 0);
        EXPECT_TRUE(m.isVisible());
        EXPECT_EQ(boxes.Shown(), std::vector<ShownMessage>{kSaveChanges});
    }

    // Another program holds the database: the save fails, says so, and nothing quits.
    {
        const PasswordFilesLock other(Database().parent_path());
        boxes.Clear();
        boxes.Press("Save");
        ui.quitButton->click();
        EXPECT_EQ(quits, 0);
        EXPECT_TRUE(m.isVisible());
        ASSERT_EQ(boxes.Shown().size(), 2u);
        EXPECT_EQ(boxes.Shown()[1].title, "DataBase in use");
        EXPECT_FALSE(fs::exists(Database()));
    }

    boxes.Press("Save");
    ui.quitButton->click();
    EXPECT_EQ(quits, 1);
    PasswordEntries saved;
    ASSERT_TRUE(UnlockPasswordDatabase(Database(), "the master", saved));
    EXPECT_EQ(Column(m, kEntryUsername), std::vector<std::string>{});  // wiped on closing
    EXPECT_EQ(saved.size(), 3u);
}

// Discard quits without writing; a manager with nothing unsaved does not ask at all.
TEST_F(FilledManager, QuitAfterDiscardOrWithNothingUnsaved) {
    boxes.Press("Discard");
    dialog.close();
    EXPECT_EQ(quits, 1);
    EXPECT_FALSE(fs::exists(Database()));

    PasswordsManager& again = Open();
    boxes.Clear();
    dialog.close();
    EXPECT_EQ(quits, 2);
    EXPECT_TRUE(boxes.Shown().empty());
    EXPECT_FALSE(again.isVisible());
}

}  // namespace
}  // namespace lockwarden::test
