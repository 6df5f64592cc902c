// Every window that takes a password starts with it hidden, and its "Hide" box remembers the
// user's last choice for that kind of window in the settings file.

#include "GuiTestSupport.h"

#include "chat/ui/ChatWindow.h"
#include "forums/ui/ForumWindow.h"
#include "passwords/ui/MasterPasswordDialog.h"
#include "passwords/ui/PasswordEntryDialog.h"
#include "platform/Settings.h"
#include "stego/ui/StegoWindow.h"
#include "ui_StegoWindow.h"

#include <QCheckBox>
#include <QLineEdit>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace lockwarden::test {
namespace {

// A window, its "Hide" box and the fields that box masks.
struct Opened {
    // Shared, so windows of different concrete types fit one field; each window is destroyed when
    // the last copy of its Opened goes.
    std::shared_ptr<QWidget> window;
    // The checkbox that switches masking of fields on and off.
    QCheckBox* hide;
    // Every field the box masks; the first also takes the text that must survive unhiding.
    std::vector<QLineEdit*> fields;
};

// One kind of window: its trace name, the settings key its choice is saved under, and how to build
// it in a given folder.
struct WindowCase {
    const char* name;
    std::string_view key;
    std::function<Opened(const std::filesystem::path& folder)> open;
};

std::vector<WindowCase> Windows() {
    // Static, so the captureless lambdas below can name them and they outlast every window built
    // from them.
    static WipedString master;
    static PasswordEntry entry;
    return {
        {"main window", setting::kHideMainPassword,
         [](const std::filesystem::path&) {
             auto window = std::make_shared<MainDialog>();
             Ui::MainDialog& ui = window->Controls();
             return Opened{window, ui.hidePassCheck, {ui.passwordEdit, ui.verifyEdit}};
         }},
        {"master password", setting::kHideMasterPassword,
         [](const std::filesystem::path& folder) {
             auto window = std::make_shared<MasterPasswordDialog>(
                 MasterPasswordDialog::Mode::SetNew, master, folder / "passwords.db");
             return Opened{window, window->HideBox(),
                           {window->PasswordField(), window->VerifyField()}};
         }},
        {"password entry", setting::kHideEntryPassword,
         [](const std::filesystem::path& folder) {
             auto window = std::make_shared<PasswordEntryDialog>(entry, false,
                                                                 folder / "categories.txt");
             return Opened{window, window->HidePassBox(),
                           {window->PasswordField(), window->VerifyField()}};
         }},
        {"chat client", setting::kHideChatPassword,
         [](const std::filesystem::path&) {
             auto window = std::make_shared<ChatWindow>(ChatMode::Client);
             return Opened{window, window->Ui().hide, {window->Ui().password}};
         }},
        {"chat server", setting::kHideChatPassword,
         [](const std::filesystem::path&) {
             auto window = std::make_shared<ChatWindow>(ChatMode::Server);
             return Opened{window, window->Ui().hide, {window->Ui().password}};
         }},
        {"forums", setting::kHideForumPassword,
         [](const std::filesystem::path&) {
             auto window = std::make_shared<ForumWindow>();
             return Opened{window, window->Ui().hide, {window->Ui().password}};
         }},
        {"steganography", setting::kHideStegoPassword,
         [](const std::filesystem::path&) {
             auto window = std::make_shared<StegoWindow>(StegoWindowMode::Hide);
             Ui::StegoWindow& ui = window->Controls();
             // The box is enabled once a picture is loaded; what it does is the same.
             ui.hidePassword->setEnabled(true);
             return Opened{window, ui.hidePassword, {ui.password, ui.verify}};
         }},
    };
}

// Every masked field must show the given mode, not only the first.
void ExpectEcho(const Opened& opened, QLineEdit::EchoMode mode) {
    for (const QLineEdit* field : opened.fields) EXPECT_EQ(field->echoMode(), mode);
}

class HiddenPasswordsTest : public testing::Test {
protected:
    HiddenPasswordsTest() {
        SetAppFolder(folder.path());
        // Windows write the settings file into this folder.
        std::filesystem::create_directories(folder / "Settings");
    }

    ScriptedMessageBoxes boxes;
    TempDir folder;
};

TEST_F(HiddenPasswordsTest, EveryPasswordStartsHiddenAndTheLastChoiceIsRemembered) {
    for (const WindowCase& c : Windows()) {
        SCOPED_TRACE(c.name);
        // Each kind starts with no settings file, so the first window shows the default, which is
        // hidden.
        std::filesystem::remove(folder / "Settings" / kSettingsFile);
        {
            const Opened first = c.open(folder.path());
            EXPECT_TRUE(first.hide->isChecked());
            ExpectEcho(first, QLineEdit::Password);
            // Text entered before unhiding must survive the change of echo mode.
            first.fields.front()->setText("secret words");
            first.hide->click();
            ExpectEcho(first, QLineEdit::Normal);
            EXPECT_EQ(first.fields.front()->text(), "secret words");
        }
        // Checked once the window is destroyed; the default absent would show if nothing had been
        // saved. Unhiding is saved as 0.
        EXPECT_EQ(Settings::Current().Text(c.key, "absent"), "0");
        {
            const Opened second = c.open(folder.path());
            EXPECT_FALSE(second.hide->isChecked());
            ExpectEcho(second, QLineEdit::Normal);
            second.hide->click();
            ExpectEcho(second, QLineEdit::Password);
        }
        // Hiding again is saved as 1, and a third window starts hidden from that value.
        EXPECT_EQ(Settings::Current().Text(c.key, "absent"), "1");
        const Opened third = c.open(folder.path());
        EXPECT_TRUE(third.hide->isChecked());
        ExpectEcho(third, QLineEdit::Password);
    }
    EXPECT_TRUE(boxes.Shown().empty());
}

// One window's choice is its own: showing the chat password does not show the main window's.
TEST_F(HiddenPasswordsTest, ChoicesAreKeptPerWindowBesideTheOtherSettings) {
    // A comment line and an unrelated key that must be kept when the chat choice is written.
    WriteFile(folder / "Settings" / kSettingsFile, "# mine\nChatPort=9000\n");
    {
        ChatWindow chat(ChatMode::Client);
        chat.Ui().hide->click();
    }
    EXPECT_EQ(ReadFile(folder / "Settings" / kSettingsFile),
              "# mine\nChatPort=9000\nHideChatPassword=0\n");
    MainDialog main;
    // The main window has its own key, so it still starts hidden.
    EXPECT_TRUE(main.Controls().hidePassCheck->isChecked());
    EXPECT_EQ(main.Controls().passwordEdit->echoMode(), QLineEdit::Password);
}

}  // namespace
}  // namespace lockwarden::test
