// The password manager's windows, opened from the main window's menu and driven as a user
// would: menus, the two dialogs, the list's header and context commands.

#include "GuiTestSupport.h"

#include "passwords/ui/PasswordManagerState.h"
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
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <deque>
#include <functional>
#include <stdexcept>

namespace lockwarden::test {
namespace {

namespace fs = std::filesystem;

using DialogScript = std::function<int(QDialog&)>;

class PasswordsManagerTest : public MainDialogTest {
protected:
    PasswordsManagerTest() {
        fs::create_directories(folder / "Settings");
        PasswordManagerState = kPasswordManagerClosed;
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
        PasswordManagerState = kPasswordManagerClosed;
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

    std::deque<DialogScript> scripts;
};

TEST_F(PasswordsManagerTest, OneManagerAtATimeAndTheTimerEnablesTheMenuAgain) {
    PasswordsManager& m = Open();
    EXPECT_EQ(m.windowTitle(), "Passwords Manager");
    EXPECT_EQ(PasswordManagerState, kPasswordManagerOpen);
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

    m.closeAction->trigger();
    EXPECT_FALSE(m.isVisible());
    EXPECT_EQ(PasswordManagerState, kPasswordManagerJustClosed);
    EXPECT_FALSE(ui.actionPasswordsManager->isEnabled());
    dialog.OnTimer();
    EXPECT_TRUE(ui.actionPasswordsManager->isEnabled());
    EXPECT_NE(&Open(), nullptr);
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
    EXPECT_EQ(PasswordManagerState, kPasswordManagerJustClosed);
    EXPECT_EQ(m.Entries().size(), 0u);  // the logins left memory with the window
    // Only the database and the category the entry brought.
    std::vector<std::string> settings;
    for (const auto& e : fs::directory_iterator(folder / "Settings")) settings.push_back(e.path().filename());
    std::sort(settings.begin(), settings.end());
    EXPECT_EQ(settings, (std::vector<std::string>{"passwords_categories.ini", "passwords_manager.ini.lwd"}));

    dialog.OnTimer();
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
    scripts.push_back(Master({QString::fromStdString(wrong)}));
    m.openAction->trigger();
    ASSERT_FALSE(boxes.Shown().empty());
    EXPECT_EQ(boxes.Shown().back().title, "Wrong password");
    EXPECT_TRUE(m.Entries().empty());
    EXPECT_FALSE(m.saveAction->isEnabled());
    EXPECT_EQ(ReadFile(Database()), before);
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
    // Something copied since is left alone.
    m.CopyField(kEntryPassword);
    QGuiApplication::clipboard()->setText("copied later");
    QTest::qWait(1500);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "copied later");
    PasswordsManager::SetClipboardClearSeconds(30);

    const QList<QAction*> items = m.ContextMenu()->actions();
    ASSERT_EQ(items.size(), 6);
    EXPECT_EQ(items[0]->text(), "Copy Username");
    EXPECT_EQ(items[3]->text(), "Go to URL");
    EXPECT_TRUE(items[4]->isSeparator());
    items[5]->trigger();  // "Delete entry", without asking
    EXPECT_EQ(Column(m, kEntryUsername), (std::vector<std::string>{"carol", "bob"}));
    EXPECT_EQ(m.SelectedRow(), -1);

    // Closing after a change asks; No keeps the window, Yes closes without saving.
    boxes.Answer(false);
    m.closeAction->trigger();
    EXPECT_TRUE(m.isVisible());
    EXPECT_EQ(boxes.Shown().back(), (ShownMessage{"DataBase not saved",
                                                  "The DataBase will not be saved.\r\nAre you sure you want to quit ?",
                                                  MessageIcon::Question}));
    boxes.Answer(true);
    m.close();
    EXPECT_FALSE(m.isVisible());
    EXPECT_FALSE(fs::exists(Database()));
}

TEST_F(PasswordsManagerTest, DeletingAllAndSavingKeepsTheDatabase) {
    SavePasswordDatabase(Database(), {PasswordEntry{}}, "the master");
    const std::string before = ReadFile(Database());
    PasswordsManager& m = Open();
    scripts.push_back(Master({"the master"}));
    m.openAction->trigger();
    ASSERT_EQ(m.Entries().size(), 1u);
    m.SelectRow(0);
    m.DeleteEntry();
    m.saveAction->trigger();
    EXPECT_FALSE(m.isVisible());
    EXPECT_EQ(ReadFile(Database()), before);

    // Delete DataBase asks, then wipes it.
    dialog.OnTimer();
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

}  // namespace
}  // namespace lockwarden::test
