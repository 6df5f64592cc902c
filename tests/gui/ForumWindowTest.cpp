/*
 * Exercises the private forums window end to end: each test opens windows, fills the name,
 * password, nickname and message widgets, clicks buttons and checks several things: the recorded
 * message boxes, the window's content and state, the recent-forums file and what the service's
 * database holds. The fixture points the application folder at a fresh temporary folder, starts a
 * service on a database file in it and sets the service variable to that service, so uploads and
 * downloads make real requests. Requests run in the background, so each button that may start one
 * is clicked through Click, which pumps events until the window has none running. Scripted message
 * boxes answer questions with No unless a test scripts a Yes with Answer.
 */
#include "forums/ForumContent.h"
#include "forums/RecentForums.h"
#include "forums/ui/ForumWindow.h"
#include "service/ServiceTestSupport.h"
#include "unit/ScopedEnv.h"
#include "webservice/ServiceClient.h"
#include "GuiTestSupport.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace lockwarden::test {
namespace {

using Box = ShownMessage;

// Each test gets a fresh temporary application folder with a Settings subfolder, a service backed
// by a database file in that folder, and the service variable pointing the windows at it. Members
// are built in declaration order, so folder exists before database names a file in it, and the
// service runs before base reads its address.
class ForumWindowTest : public testing::Test {
protected:
    ForumWindowTest() {
        SetAppFolder(folder.path());
        // Tests write the recent-forums file into Settings before a window opens, so the folder
        // must exist first.
        std::filesystem::create_directories(folder / "Settings");
    }

    std::unique_ptr<ForumWindow> Open() {
        // Each window is owned by the test that opened it and is destroyed when that pointer goes
        // out of scope; several may be open at once, as in the two-member test.
        auto window = std::make_unique<ForumWindow>();
        window->show();
        return window;
    }

    // The requests run on workers; the window's own event loop brings their results in.
    static void WaitForRequests(ForumWindow& window) {
        QElapsedTimer timer;
        timer.start();
        // Runs pending events for at most 50 ms per pass until the window reports no running
        // request or 20000 ms of QElapsedTimer time have passed.
        while (window.RequestsRunning() && timer.elapsed() < 20000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        }
        // A request still running after the bound fails the test here, so later checks never read
        // a half-finished state.
        ASSERT_FALSE(window.RequestsRunning());
    }

    static void TypePost(ForumWindow& window, const QString& text) {
        // Return in the message box adds its text as a post; the tests expect the box to be
        // emptied when the post is taken and left as it was when refused.
        window.Ui().message->setPlainText(text);
        QTest::keyClick(window.Ui().message, Qt::Key_Return);
    }

    static void Click(ForumWindow& window, QPushButton* button) {
        // Waiting after the click records the message boxes of a background upload or download
        // before the caller checks them; a click that starts no request just finds nothing
        // running.
        button->click();
        WaitForRequests(window);
    }

    std::optional<std::string> Stored(const std::string& name) {
        // Reads the encrypted forum straight from the service's database, without the window; an
        // empty optional means the service holds no forum of that name.
        return service::OpenStore(database, 1)->FetchForum(name);
    }

    ScriptedMessageBoxes boxes;
    TempDir folder;
    // Declared after folder so the path is built from a temporary folder that already exists.
    std::string database = (folder / "service.db").string();
    RunningService service{database};
    // Points the windows at this test's service for the fixture's lifetime; the connection-error
    // test overrides it with Set.
    ScopedEnv base{kServiceVariable, service.Base()};
};

TEST_F(ForumWindowTest, OpensEmptyWithTheRecentListAndARandomNickname) {
    // The duplicate beta is expected to appear once in the list, keeping first-seen order: beta,
    // then alpha.
    WriteFile(folder / "Settings" / kRecentForumsFile, "beta\r\nalpha\r\nbeta\r\n");
    auto window = Open();
    const auto& ui = window->Ui();
    EXPECT_EQ(window->windowTitle(), "Private Forums (AES-256 encryption)");
    // A random nickname is User_ followed by exactly two letters or digits.
    EXPECT_TRUE(QRegularExpression("^User_[A-Za-z0-9]{2}$").match(ui.nickname->text()).hasMatch())
        << ui.nickname->text().toStdString();
    // An empty forum shows 3000; later checks derive the counter from the content size with
    // ForumCounterText.
    EXPECT_EQ(ui.counter->text(), "3000");
    EXPECT_FALSE(ui.deleteForum->isEnabled());
    EXPECT_TRUE(ui.forumName->isEnabled());
    // A fresh window is in the new-forum state: name editable, Delete off, nothing downloaded.
    EXPECT_TRUE(window->NewForum());
    ASSERT_EQ(ui.forumName->count(), 2);
    EXPECT_EQ(ui.forumName->itemText(0), "beta");
    EXPECT_EQ(ui.forumName->itemText(1), "alpha");
    // Recent names fill the list, but none is selected.
    EXPECT_EQ(ui.forumName->currentText(), "");
    EXPECT_EQ(ui.password->echoMode(), QLineEdit::Password);
    ui.hide->click();
    EXPECT_EQ(ui.password->echoMode(), QLineEdit::Normal);
}

TEST_F(ForumWindowTest, UploadDownloadPostAndDeleteAgainstTheService) {
    WriteFile(folder / "Settings" / kRecentForumsFile, "taken\r\n");
    auto window = Open();
    const auto& ui = window->Ui();

    // Refusals, in their order, before anything reaches the service.
    Click(*window, ui.upload);
    // The name taken is only in the recent-forums file, not on the service, so the over-write
    // refusal comes from the window's own list.
    ui.forumName->setEditText("taken");
    TypePost(*window, "first post\nsecond line");
    // The post is taken locally, so the message box is emptied although no upload happened.
    EXPECT_EQ(ui.message->toPlainText(), "");
    Click(*window, ui.upload);
    ui.forumName->setEditText("our forum");
    // Four characters: fewer than the five the length refusal asks for, and this check comes
    // before the one for an empty password.
    ui.password->setText("abcd");
    Click(*window, ui.upload);
    ui.password->setText("");
    Click(*window, ui.upload);
    EXPECT_EQ(boxes.Shown(),
              (std::vector<Box>{
                  {"Forum empty",
                   "The content of the forum is empty.\r\nWrite a post in the box below the forum, then press "
                   "Upload.",
                   MessageIcon::Warning},
                  {"Forum over-write", "It is not allowed to over-write an existing forum with a new one.",
                   MessageIcon::Warning},
                  {"Password length", "Password length should be at least 5 characters.", MessageIcon::Warning},
                  {"Password is required", "Please enter the password to encrypt forum content.",
                   MessageIcon::Warning},
              }));
    // None of the four refusals created the forum on the service.
    EXPECT_FALSE(Stored("our forum"));
    boxes.Clear();

    ui.password->setText("group secret");
    Click(*window, ui.upload);
    EXPECT_EQ(boxes.Shown(), (std::vector<Box>{{"Success", "Forum content uploaded successfully.",
                                                MessageIcon::Information}}));
    const std::string uploaded = window->ForumContent();
    // Each post follows a header ending in ']' and a blank line, and ends with a line of five
    // stars; the typed line break comes out as CR LF.
    EXPECT_TRUE(uploaded.find("]\r\n\r\nfirst post\r\nsecond line\r\n*****\r\n") != std::string::npos) << uploaded;
    ASSERT_TRUE(Stored("our forum"));
    // The stored bytes decrypt with the same password to exactly what the window shows.
    EXPECT_EQ(DecryptForum(*Stored("our forum"), "group secret"), uploaded);
    // Bound to the forum: a new upload goes to the same name with the same password.
    EXPECT_FALSE(window->NewForum());
    EXPECT_FALSE(ui.forumName->isEnabled());
    EXPECT_FALSE(ui.password->isEnabled());
    EXPECT_FALSE(ui.deleteForum->isEnabled());
    // The uploaded name goes first in the recent file, ahead of the older entry.
    EXPECT_EQ(ReadFile(folder / "Settings" / kRecentForumsFile), "our forum\r\ntaken\r\n");

    // Someone else downloads it, first with a wrong password.
    ui.newForum->click();
    EXPECT_EQ(window->ForumContent(), "");
    EXPECT_EQ(ui.counter->text(), "3000");
    TypePost(*window, "draft");
    // Kept to prove that a failed or declined download leaves this unuploaded post in place.
    const std::string draft = window->ForumContent();
    ui.forumName->setEditText("our forum");
    ui.password->setText("wrong secret");
    boxes.Clear();
    Click(*window, ui.download);
    EXPECT_EQ(boxes.Shown(), (std::vector<Box>{{"Wrong password", "Unable to decrypt forum content.\r\nWrong password.",
                                                MessageIcon::Warning}}));
    // A wrong password changes nothing: the draft stays and the window stays in the new-forum
    // state.
    EXPECT_EQ(window->ForumContent(), draft);
    EXPECT_TRUE(window->NewForum());

    // The download would drop the draft post: No keeps it, Yes takes the forum.
    boxes.Clear();
    ui.password->setText("group secret");
    // The password is right, but the scripted box answers No to the replace question, so the draft
    // stays.
    Click(*window, ui.download);
    EXPECT_EQ(window->ForumContent(), draft);
    EXPECT_TRUE(window->NewForum());
    boxes.Answer(true);
    // With Yes the downloaded forum replaces the draft; the expected boxes are the two identical
    // questions, one for each click.
    Click(*window, ui.download);
    EXPECT_EQ(boxes.Shown(),
              (std::vector<Box>(2, {"Posts not uploaded",
                                    "The post you added has not been uploaded.\r\nThe forum 'our forum' as "
                                    "downloaded would replace what this window holds. Press No to keep your posts "
                                    "here, then Upload.\r\nReplace it with the downloaded forum ?",
                                    MessageIcon::Question})));
    EXPECT_EQ(window->ForumContent(), uploaded);
    // The counter follows the byte size of the downloaded content.
    EXPECT_EQ(ui.counter->text().toStdString(), ForumCounterText(uploaded.size()));
    // Delete is offered only once the forum has been downloaded into the window.
    EXPECT_TRUE(ui.deleteForum->isEnabled());
    EXPECT_FALSE(window->NewForum());

    TypePost(*window, "reply");
    Click(*window, ui.upload);
    // A reply on a downloaded forum uploads to the same name and password, and the store again
    // holds the window's content.
    EXPECT_EQ(DecryptForum(*Stored("our forum"), "group secret"), window->ForumContent());

    // Delete: No keeps everything, Yes removes it from the service and the list.
    boxes.Clear();
    // Answered No: the forum stays on the service.
    Click(*window, ui.deleteForum);
    EXPECT_TRUE(Stored("our forum"));
    boxes.Answer(true);
    Click(*window, ui.deleteForum);
    EXPECT_FALSE(Stored("our forum"));
    // Three boxes are expected: the question answered No, the question answered Yes, and the
    // success notice.
    ASSERT_EQ(boxes.Shown().size(), 3u);
    EXPECT_EQ(boxes.Shown()[0].title, "Delete forum");
    EXPECT_EQ(boxes.Shown()[0].text,
              "Are you sure you want to delete 'our forum' forum from the Internet and the recent forums list ?"
              "\r\nWARNING: The content of the forum will be deleted irreversibly.");
    EXPECT_EQ(boxes.Shown()[2], (Box{"Success", "Forum deleted successfully.", MessageIcon::Information}));
    // Deleting also removes the name from the recent file, leaving only the older entry.
    EXPECT_EQ(ReadFile(folder / "Settings" / kRecentForumsFile), "taken\r\n");
    EXPECT_EQ(window->ForumContent(), "");
    EXPECT_TRUE(window->NewForum());
    EXPECT_FALSE(ui.deleteForum->isEnabled());

    boxes.Clear();
    ui.forumName->setEditText("our forum");
    ui.password->setText("group secret");
    Click(*window, ui.download);
    // After the deletion, the same name and password find nothing on the service.
    EXPECT_EQ(boxes.Shown(),
              (std::vector<Box>{{"Forum not found",
                                 "Forum not found on the Internet.\r\nCheck the forum's name: capitals count.",
                                 MessageIcon::Warning}}));
}

// Alice uploads; Bob downloads, adds two posts and uploads; Alice, without downloading again,
// adds one and uploads: Bob's posts stay, and Alice's window shows them with hers.
TEST_F(ForumWindowTest, UploadFromAnOldCopyKeepsOthersPosts) {
    // Two windows in one process share the fixture's service and settings folder, standing for two
    // members.
    auto alice = Open();
    auto bob = Open();
    alice->Ui().nickname->setText("Alice");
    bob->Ui().nickname->setText("Bob");
    alice->Ui().forumName->setEditText("shared");
    alice->Ui().password->setText("group secret");
    TypePost(*alice, "alice one");
    Click(*alice, alice->Ui().upload);

    bob->Ui().forumName->setEditText("shared");
    bob->Ui().password->setText("group secret");
    Click(*bob, bob->Ui().download);
    TypePost(*bob, "bob one");
    TypePost(*bob, "bob two");
    Click(*bob, bob->Ui().upload);
    boxes.Clear();

    TypePost(*alice, "alice two");
    // Alice's copy lacks Bob's two posts; the expected notice says they were kept and shown with
    // hers.
    Click(*alice, alice->Ui().upload);
    EXPECT_EQ(boxes.Shown(),
              (std::vector<Box>{{"Success",
                                 "Forum content uploaded successfully.\r\nOther members posted meanwhile: "
                                 "their posts are kept and shown with yours.",
                                 MessageIcon::Information}}));
    const std::string stored = DecryptForum(*Stored("shared"), "group secret");
    EXPECT_EQ(alice->ForumContent(), stored);
    std::size_t at = 0;
    // Each search starts where the previous post was found, so the four posts must appear in this
    // order: Alice's first, Bob's two, then Alice's second.
    for (const char* text : {"alice one", "bob one", "bob two", "alice two"}) {
        SCOPED_TRACE(text);
        const auto found = stored.find(std::string("]\r\n\r\n") + text + "\r\n*****\r\n", at);
        ASSERT_NE(found, std::string::npos) << stored;
        at = found;
    }
    // The merged forum is shown in Alice's content view, not only stored.
    EXPECT_TRUE(alice->Ui().content->toPlainText().contains("bob two"));

    // Bob's next upload, from his now old copy, takes Alice's post in the same way.
    boxes.Clear();
    TypePost(*bob, "bob three");
    Click(*bob, bob->Ui().upload);
    const std::string after = DecryptForum(*Stored("shared"), "group secret");
    // Bob's window likewise ends up holding exactly what the service stores.
    EXPECT_EQ(bob->ForumContent(), after);
    EXPECT_NE(after.find("]\r\n\r\nalice two\r\n*****\r\n"), std::string::npos);
    EXPECT_NE(after.find("]\r\n\r\nbob three\r\n*****\r\n"), std::string::npos);

    // An upload with nothing new of anyone's in between is a plain success.
    boxes.Clear();
    TypePost(*bob, "bob four");
    // Nothing new from Alice since Bob's last upload, so only the plain success box appears.
    Click(*bob, bob->Ui().upload);
    EXPECT_EQ(boxes.Shown(), (std::vector<Box>{{"Success", "Forum content uploaded successfully.",
                                                MessageIcon::Information}}));
    EXPECT_EQ(DecryptForum(*Stored("shared"), "group secret"), bob->ForumContent());
}

TEST_F(ForumWindowTest, RemoveOnlyShortensTheList) {
    WriteFile(folder / "Settings" / kRecentForumsFile, "one\r\ntwo\r\n");
    auto window = Open();
    const auto& ui = window->Ui();
    TypePost(*window, "kept");
    const std::string content = window->ForumContent();
    ui.forumName->setEditText("one");
    // The scripted box answers No, so the list and the file keep both names.
    Click(*window, ui.remove);  // answered No
    EXPECT_EQ(window->RecentForums(), (std::vector<std::string>{"one", "two"}));
    boxes.Answer(true);
    Click(*window, ui.remove);
    // Yes removes only the list entry: the file is rewritten, while the window's content and the
    // typed name are untouched and the service is not asked.
    EXPECT_EQ(window->RecentForums(), std::vector<std::string>{"two"});
    EXPECT_EQ(ReadFile(folder / "Settings" / kRecentForumsFile), "two\r\n");
    EXPECT_EQ(window->ForumContent(), content);
    EXPECT_EQ(ui.forumName->currentText(), "one");
    EXPECT_EQ(boxes.Shown().back().text,
              "Are you sure you want to remove 'one' forum from the recent forums list ?\r\n"
              "The content of the forum will remain on the Internet.");
}

TEST_F(ForumWindowTest, PostsStopAtTheBudgetAndNeedANickname) {
    auto window = Open();
    const auto& ui = window->Ui();
    // Two posts of 1400 characters fit and a third does not; the refusal comes before any upload.
    const QString body(1400, 'b');
    TypePost(*window, body);
    TypePost(*window, body);
    EXPECT_TRUE(boxes.Shown().empty());
    const std::string full = window->ForumContent();
    TypePost(*window, body);
    EXPECT_EQ(boxes.Shown(), (std::vector<Box>{{"Forum limit",
                                                "The content of the forum exceeds the limit. Unable to add this message.",
                                                MessageIcon::Warning}}));
    // A refused post stays in the message box, so the user loses nothing.
    EXPECT_EQ(ui.message->toPlainText(), body);
    EXPECT_EQ(window->ForumContent(), full);

    boxes.Answer(true);  // the two posts were never uploaded, and "New" asks first
    ui.newForum->click();
    EXPECT_EQ(window->ForumContent(), "");
    boxes.Clear();
    // With no nickname the post is refused and nothing is added.
    ui.nickname->clear();
    TypePost(*window, "hello");
    EXPECT_EQ(boxes.Shown(), (std::vector<Box>{{"Nickname required", "Please enter your Nickname.", MessageIcon::Warning}}));
    EXPECT_EQ(window->ForumContent(), "");
    // Shift+Enter is a line break in the message, not a post.
    ui.nickname->setText("Ann");
    ui.message->setPlainText("a");
    // The cursor is put at the end, so the line break goes after the a.
    ui.message->moveCursor(QTextCursor::End);
    QTest::keyClick(ui.message, Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(window->ForumContent(), "");
    EXPECT_EQ(ui.message->toPlainText(), "a\n");
}

TEST_F(ForumWindowTest, APasteTooLongForAPostOrANicknameIsRefusedWithItsLength) {
    auto window = Open();
    const auto& ui = window->Ui();
    // A 3000-character paste is refused whole and leaves the box empty; 2046 characters fit.
    Paste(ui.message, QString(3000, 'p'));
    EXPECT_EQ(ui.message->toPlainText(), "");
    Paste(ui.message, QString(2046, 'q'));
    EXPECT_EQ(ui.message->toPlainText(), QString(2046, 'q'));
    QTest::keyClick(ui.message, Qt::Key_Return);
    // The pasted text becomes one post, unchanged.
    EXPECT_NE(window->ForumContent().find("\r\n\r\n" + std::string(2046, 'q') + "\r\n*****"), std::string::npos);
    ui.nickname->clear();
    // Sixteen characters are refused whole for a nickname; fifteen are taken.
    Paste(ui.nickname, "Sixteen_letters!");
    EXPECT_EQ(ui.nickname->text(), "");
    Paste(ui.nickname, "Fifteen_letters");
    EXPECT_EQ(ui.nickname->text(), "Fifteen_letters");
    // The boxes write lengths with thousands separators, as 3,000 and 2,046.
    EXPECT_EQ(boxes.Shown(),
              (std::vector<Box>{
                  TooLong("3,000", "a post", "2,046", "Nothing was pasted: shorten the text, or post it in parts."),
                  TooLong("16", "a nickname", "15", "Nothing was pasted: choose a shorter nickname.")}));
}

// The service's refusals in words: what is wrong and what to do.
TEST_F(ForumWindowTest, RefusalsOfTheServiceSayWhatIsWrongAndWhatToDo) {
    // Creates forum group directly in the store with content AB, so the upload below meets a name
    // already taken.
    ASSERT_TRUE(service::OpenStore(database, 1)->CreateForum("group", "AB"));
    auto window = Open();
    const auto& ui = window->Ui();
    TypePost(*window, "hello");
    ui.password->setText("group secret");
    // Two names the service refuses as names, then one it already holds.
    for (const char* name : {"a/b", "..", "group"}) {
        ui.forumName->setEditText(name);
        Click(*window, ui.upload);
    }
    ASSERT_EQ(boxes.Shown().size(), 3u);
    for (int i : {0, 1}) {
        EXPECT_EQ(boxes.Shown()[i].title, "Forum name refused");
        EXPECT_TRUE(boxes.Shown()[i].text.startsWith(
            "Unable to upload forum content.\r\nThe service does not accept this forum name. A name has 1 to 31 "
            "characters"))
            << boxes.Shown()[i].text.toStdString();
    }
    EXPECT_EQ(boxes.Shown()[2].title, "Forum name taken");
    EXPECT_TRUE(boxes.Shown()[2].text.contains("Choose another name for your new forum"));
    // No box shows a raw service error code, in its title or its text.
    for (const auto& box : boxes.Shown()) EXPECT_FALSE(box.text.contains("Error code") || box.title.contains("Error code"));
    // The existing forum's content is left as it was.
    EXPECT_EQ(Stored("group"), "AB");
    EXPECT_TRUE(window->NewForum());
    // Refused uploads add nothing to the recent list and leave the window in the new-forum state.
    EXPECT_TRUE(window->RecentForums().empty());
}

TEST_F(ForumWindowTest, UploadTakesATypedPostAndNewSaysWhatItDid) {
    auto window = Open();
    const auto& ui = window->Ui();
    // Written, not added with Enter: Upload adds it first.
    ui.message->setPlainText("typed only");
    ui.forumName->setEditText("ours");
    ui.password->setText("group secret");
    Click(*window, ui.upload);
    EXPECT_EQ(boxes.Shown(), (std::vector<Box>{{"Success", "Forum content uploaded successfully.",
                                                MessageIcon::Information}}));
    // Upload added the typed text as a post and emptied the message box.
    EXPECT_EQ(ui.message->toPlainText(), "");
    ASSERT_TRUE(Stored("ours"));
    EXPECT_NE(DecryptForum(*Stored("ours"), "group secret").find("\r\n\r\ntyped only\r\n*****"), std::string::npos);

    // "New" over posts not uploaded (or a text not added) asks, No by default; then says what it did.
    const std::string uploaded = window->ForumContent();
    TypePost(*window, "second");
    ui.message->setPlainText("third, not added");
    boxes.Clear();
    // A post and message text are at risk; the question is answered No, so both stay and the
    // window stays bound.
    ui.newForum->click();
    EXPECT_NE(window->ForumContent(), uploaded);
    EXPECT_EQ(ui.message->toPlainText(), "third, not added");
    EXPECT_FALSE(window->NewForum());
    boxes.Answer(true);
    ui.newForum->click();
    EXPECT_EQ(window->ForumContent(), "");
    EXPECT_TRUE(window->NewForum());
    ui.newForum->click();  // nothing to lose: no question
    const QString question = "The post you added has not been uploaded, and the text in the message box has not "
                             "been added.\r\nA new forum starts from an empty window. Start a new forum anyway ?";
    const QString told = "The window now holds a new, empty forum: the posts, the forum name and the password were "
                         "cleared; nothing changed on the service.\r\nEnter a name and a password for the new "
                         "forum, add posts with Enter, then press Upload. To open an existing forum instead, enter "
                         "its name and password and press Download.";
    // Boxes in order: the first click asks (No); the second asks (Yes) and then tells; the third,
    // with nothing to lose, only tells.
    EXPECT_EQ(boxes.Shown(), (std::vector<Box>{{"New forum", question, MessageIcon::Question},
                                               {"New forum", question, MessageIcon::Question},
                                               {"New forum", told, MessageIcon::Information},
                                               {"New forum", told, MessageIcon::Information}}));
}

TEST_F(ForumWindowTest, ServiceOutOfReachIsAConnectionError) {
    // An address on a free loopback port where nothing listens, so every request fails to connect.
    base.Set("http://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/");
    auto window = Open();
    const auto& ui = window->Ui();
    ui.forumName->setEditText("f");
    ui.password->setText("group secret");
    Click(*window, ui.download);
    TypePost(*window, "text");
    Click(*window, ui.upload);
    EXPECT_EQ(boxes.Shown(),
              (std::vector<Box>{
                  {"Connection Error",
                   "Unable to download forum content.\r\nPlease check your Internet connection and firewall.",
                   MessageIcon::Warning},
                  {"Connection Error",
                   "Unable to upload forum content.\r\nPlease check your Internet connection and firewall.",
                   MessageIcon::Warning},
              }));
    // Failed requests leave the window new, the name editable and the recent list empty.
    EXPECT_TRUE(window->NewForum());
    EXPECT_TRUE(ui.forumName->isEnabled());
    EXPECT_TRUE(window->RecentForums().empty());
}

TEST_F(MainDialogTest, PrivateForumsMenuOpensTheForumWindow) {
    QString title;
    // Queued with zero delay, the callback runs from the event loop of the modal forum window,
    // records its title and closes it so the trigger below can return; with no modal window the
    // title stays empty and the check fails.
    QTimer::singleShot(0, [&] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            title = modal->windowTitle();
            modal->close();
        }
    });
    ui.actionForums->trigger();
    EXPECT_EQ(title, "Private Forums (AES-256 encryption)");
}

}  // namespace
}  // namespace lockwarden::test
