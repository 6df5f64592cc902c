/*
 * Runs the private forums dialog, which holds the decrypted forum text in content_. Posts typed in
 * the message box are appended to that text and also queued in pendingPosts_. Upload, Download and
 * Delete each pass RunRequest two functions: one makes the service request, and the other applies
 * its outcome to the window. Upload and Download record the stored text's entity tag in etag_, so
 * a later upload of an existing forum goes only over that text or merges in other members' posts.
 * SetBound locks the nickname, password and name once a forum is stored or fetched, until
 * ResetForum unlocks them.
 */
#include "forums/ui/ForumWindow.h"

#include "cipher/KeyDerivation.h"
#include "platform/Password.h"
#include "forums/ForumContent.h"
#include "forums/ForumService.h"
#include "forums/RecentForums.h"
#include "platform/AppFolder.h"
#include "platform/Secret.h"
#include "platform/Utf8.h"
#include "platform/ui/EditText.h"
#include "platform/ui/MessageBox.h"
#include "platform/Settings.h"
#include "platform/ui/PasswordFields.h"
#include "platform/ui/Sound.h"
#include "ui_ForumWindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>

#include <cryptopp/cryptlib.h>

#include <ctime>
#include <iostream>
#include <optional>

namespace lockwarden {

namespace {

// The same Settings folder under AppFolder that the constructor passes to ServiceBase.
std::filesystem::path RecentForumsFile() { return AppFolder() / "Settings" / kRecentForumsFile; }

// The explicit length converts the whole UTF-8 string rather than stopping at a first zero byte.
QString FromUtf8(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

void Show(QWidget* owner, const ForumMessage& message) {
    const QString title = QString::fromStdString(message.title);
    const QString text = QString::fromStdString(message.text);
    if (message.kind == ForumNotice::Information) {
        MessageBox::Information(owner, title, text);
    } else {
        MessageBox::Warning(owner, title, text);
    }
}

}  // namespace

// BuildControls must run first, because ResetForum and the list filling below use the widgets in
// ui_.
ForumWindow::ForumWindow(QWidget* parent) : WorkerDialog(parent) {
    BuildControls();
    serviceBase_ = ServiceBase(AppFolder() / "Settings");
    ResetForum();
    recent_ = ReadRecentForums(RecentForumsFile());
    for (const auto& name : recent_) ui_.forumName->addItem(FromUtf8(name));
    // The combo box is filled but left with nothing selected, so the name field starts empty
    // rather than showing the first recent forum.
    ui_.forumName->setCurrentIndex(-1);
    ui_.forumName->setEditText(QString());
    ui_.nickname->setText(QString::fromStdString("User_" + RandomString(2)));
}

ForumWindow::~ForumWindow() {
    // Waits first: the finishing functions capture `this` and write content_, etag_ and the
    // widgets, so none may run after these are gone.
    WaitForRequests();
    // The password box and our copies of the forum are overwritten before the memory goes.
    ui_.password->setText(QString(56, QChar('Z')));
    // The text is overwritten before clear(), which would otherwise only reset the length.
    WipeString(content_);
    content_.clear();
}

void ForumWindow::BuildControls() {
    Ui::ForumWindow form;
    form.setupUi(this);
    // Aggregate initialisation in the field order of Controls; a widget added there must be added
    // here at the same position.
    ui_ = {form.nickname, form.content,     form.message, form.counter,  form.password,
           form.hide,     form.forumName,   form.upload,  form.download, form.newForum,
           form.remove,   form.deleteForum, form.close};
    // What the form cannot say: the dark boxes, the limits the forum's rules set, the counter's
    // monospaced font and the keys the message box answers.
    DarkTextBox(ui_.content, QColor(255, 153, 51));
    DarkTextBox(ui_.message, QColor(255, 255, 153));
    RefuseLongerText(ui_.message, {static_cast<int>(kForumBodyCharacters), "a post",
                                   "Nothing was pasted: shorten the text, or post it in parts."});
    RefuseLongerText(ui_.nickname, {static_cast<int>(kForumNicknameCharacters), "a nickname",
                                    "Nothing was pasted: choose a shorter nickname."});
    // Lets eventFilter see the message box's key presses, so Enter adds a post.
    ui_.message->installEventFilter(this);
    QFont counterFont;
    counterFont.setFamilies({"Courier", "DejaVu Sans Mono", "Monospace"});
    counterFont.setStyleHint(QFont::TypeWriter);
    counterFont.setPixelSize(11);
    ui_.counter->setFont(counterFont);
    ui_.password->setMaxLength(static_cast<int>(kPasswordFieldCharacters));
    ui_.forumName->lineEdit()->setMaxLength(static_cast<int>(kForumNameCharacters));

    HidePasswordsWith(ui_.hide, {ui_.password}, setting::kHideForumPassword);
    connect(ui_.upload, &QPushButton::clicked, this, &ForumWindow::Upload);
    connect(ui_.download, &QPushButton::clicked, this, &ForumWindow::Download);
    connect(ui_.newForum, &QPushButton::clicked, this, &ForumWindow::StartNewForum);
    connect(ui_.remove, &QPushButton::clicked, this, &ForumWindow::Remove);
    connect(ui_.deleteForum, &QPushButton::clicked, this, &ForumWindow::Delete);
    connect(ui_.close, &QPushButton::clicked, this, &QDialog::reject);
}

// newForum_ becomes true again, so an upload under a name from the recent list is refused until
// that forum is downloaded. Delete stays disabled until a download succeeds.
void ForumWindow::ResetForum() {
    WipeString(content_);
    content_.clear();
    etag_.clear();
    pendingPosts_.clear();
    RefreshContent();
    ui_.message->clear();
    ui_.password->clear();
    ui_.forumName->setEditText(QString());
    ui_.deleteForum->setEnabled(false);
    SetBound(false);
    newForum_ = true;
    unsentPosts_ = 0;
}

QString ForumWindow::UnsentPostsText() const {
    // Singular or plural, e.g. 3 gives "The 3 posts you added have not been uploaded".
    return unsentPosts_ == 1 ? QStringLiteral("The post you added has not been uploaded")
                             : QStringLiteral("The %1 posts you added have not been uploaded").arg(unsentPosts_);
}

void ForumWindow::StartNewForum() {
    const bool typed = !ui_.message->toPlainText().isEmpty();
    // Asks only when something would be lost; an empty window starts over at once.
    if (unsentPosts_ > 0 || typed) {
        QString lost = unsentPosts_ > 0 ? UnsentPostsText() : QString();
        if (typed) {
            // With both, the question reads e.g. "The 2 posts you added have not been uploaded,
            // and the text in the message box has not been added."
            lost += unsentPosts_ > 0 ? QStringLiteral(", and the text in the message box has not been added")
                                     : QStringLiteral("The text in the message box has not been added");
        }
        if (!MessageBox::Ask(this, "New forum",
                             lost + ".\r\nA new forum starts from an empty window. Start a new forum anyway ?")) {
            return;
        }
    }
    ResetForum();
    MessageBox::Information(this, "New forum",
                            "The window now holds a new, empty forum: the posts, the forum name and the "
                            "password were cleared; nothing changed on the service.\r\nEnter a name and a "
                            "password for the new forum, add posts with Enter, then press Upload. To open "
                            "an existing forum instead, enter its name and password and press Download.");
    ui_.forumName->setFocus();
}

void ForumWindow::SetBound(bool bound) {
    ui_.nickname->setEnabled(!bound);
    ui_.password->setEnabled(!bound);
    ui_.forumName->setEnabled(!bound);
}

void ForumWindow::RefreshContent() {
    ShowCrLf(ui_.content, content_);
    ui_.counter->setText(QString::fromStdString(ForumCounterText(content_.size())));
    // Scrolls to the end so the newest post is in view.
    ui_.content->verticalScrollBar()->setValue(ui_.content->verticalScrollBar()->maximum());
}

std::string ForumWindow::ForumName() const {
    return FirstCharacters(ui_.forumName->currentText().toStdString(), kForumNameCharacters);
}

bool ForumWindow::eventFilter(QObject* watched, QEvent* event) {
    // Enter posts; Shift+Enter keeps its line break for posts of several lines.
    if (watched == ui_.message && IsSendKey(event)) {
        if (!ui_.message->toPlainText().isEmpty()) {
            PlaySound(Sound::EnterPressed);
            AddPost();
        }
        // Enter is swallowed even on an empty box, so no blank line is ever typed into it.
        return true;
    }
    return WorkerDialog::eventFilter(watched, event);
}

bool ForumWindow::AddPost() {
    // Reads the box with "\r\n" line ends and cuts it to kForumBodyCharacters.
    const std::string body = FirstCharacters(ReadCrLf(ui_.message), kForumBodyCharacters);
    if (body.empty()) return false;
    const std::string nickname =
        FirstCharacters(ui_.nickname->text().toStdString(), kForumNicknameCharacters);
    if (nickname.empty()) {
        MessageBox::Warning(nullptr, "Nickname required", "Please enter your Nickname.");
        return false;
    }
    // The post is stamped with local time; localtime_r fills `local` without sharing a static
    // buffer.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::string post = MakeForumPost(nickname, body, local);
    // A false result means the forum limit; content_, pendingPosts_ and the message box are left
    // unchanged.
    if (!AppendForumPost(content_, post)) {
        MessageBox::Warning(nullptr, "Forum limit",
                            "The content of the forum exceeds the limit. Unable to add this message.");
        return false;
    }
    // The post lives both in content_ (what is shown) and in pendingPosts_, so StoreForumPosts can
    // add it again to a freshly fetched text.
    pendingPosts_.push_back(std::move(post));
    RefreshContent();
    ui_.message->clear();
    ++unsentPosts_;
    PlaySound(Sound::NotSentOrPosted);
    return true;
}

bool ForumWindow::AcceptForumPassword(const QString& emptyText, std::string& password) {
    WipedString read;
    if (!AcceptPassword(this, ui_.password, nullptr, {.whenEmpty = emptyText.toStdString()},
                        read)) {
        return false;  // `read` is wiped on the way out
    }
    // The password is copied into the caller's string, which in Upload and Download is the buffer
    // of a WipedString.
    password = read.get();
    return true;
}

void ForumWindow::Upload() {
    // A post written but not yet added with Enter is what the user means to upload.
    if (!ui_.message->toPlainText().isEmpty() && !AddPost()) return;
    if (content_.empty()) {
        MessageBox::Warning(this, "Forum empty",
                            "The content of the forum is empty.\r\nWrite a post in the box below the "
                            "forum, then press Upload.");
        return;
    }
    const std::string name = ForumName();
    if (name.empty()) {
        MessageBox::Warning(this, "Forum name required", "Please enter or select the forum name to upload.");
        return;
    }
    // Only names in recent_ are checked; a forum known only to the service is not found here.
    if (newForum_ && std::find(recent_.begin(), recent_.end(), name) != recent_.end()) {
        MessageBox::Warning(this, "Forum over-write",
                            "It is not allowed to over-write an existing forum with a new one.");
        return;
    }
    // Shared so that the request and its finishing function keep the password alive until both are
    // done.
    auto password = std::make_shared<WipedString>();
    if (!AcceptForumPassword("Please enter the password to encrypt forum content.", password->get())) return;

    ui_.upload->setEnabled(false);
    struct Outcome {
        // A request that never ran to its end (its helper library missing) is not an upload.
        ForumPostResult result{false, UploadOutcome(INET_E_CANNOT_CONNECT).message, {}, {}, false};
    };
    auto outcome = std::make_shared<Outcome>();
    const bool isNew = newForum_;
    // Posts added while this upload runs stay local, for the next one.
    const std::size_t postsSent = pendingPosts_.size();
    RunRequest(
        [base = serviceBase_, name, isNew, content = content_, etag = etag_, posts = pendingPosts_,
         password, outcome] {
            // A new forum is stored plainly with isNew set, without an entity tag; on success the
            // stored text is the local one.
            if (isNew) {
                std::string storedEtag;
                const ForumUploadResult plain =
                    UploadOutcome(UploadForum(base, name, true, EncryptForum(content, password->get()), &storedEtag));
                outcome->result = {plain.uploaded, plain.message, plain.uploaded ? content : std::string(),
                                   storedEtag, false};
                return;
            }
            // An existing forum goes through StoreForumPosts, which stores only over etag or takes
            // in others' posts, up to its default number of attempts.
            outcome->result = StoreForumPosts(base, name, password->get(), content, etag, posts);
        },
        [this, name, outcome, postsSent] {
            ui_.upload->setEnabled(true);
            ForumPostResult& result = outcome->result;
            if (!result.stored) {
                Show(this, result.message);
                return;
            }
            if (result.merged) {
                // What others posted meanwhile is kept and shown with ours; nothing of theirs
                // was replaced.
                std::vector<std::string> later(pendingPosts_.begin() + static_cast<std::ptrdiff_t>(postsSent),
                                               pendingPosts_.end());
                WipeString(content_);
                content_ = std::move(result.content);
                for (const auto& post : later) AppendForumPost(content_, post);
                RefreshContent();
                result.message.text += "\r\nOther members posted meanwhile: their posts are kept and shown with yours.";
            }
            // After the move in the merged case this is empty; otherwise it holds the stored text,
            // which is wiped.
            WipeString(result.content);
            // Only the posts that were sent are dropped; any added meanwhile stay pending. Without
            // a merge, content_ already shows them.
            pendingPosts_.erase(pendingPosts_.begin(), pendingPosts_.begin() + static_cast<std::ptrdiff_t>(postsSent));
            // The next upload then goes only over the text just stored.
            etag_ = result.etag;
            Show(this, result.message);
            UpdateRecentForums(name, false);
            unsentPosts_ = 0;
            newForum_ = false;
            SetBound(true);
        });
}

void ForumWindow::Download() {
    const std::string name = ForumName();
    if (name.empty()) {
        MessageBox::Warning(this, "Forum name required", "Please enter or select the forum name to download.");
        return;
    }
    auto password = std::make_shared<WipedString>();
    if (!AcceptForumPassword("Please enter the password to decrypt forum content.", password->get())) return;

    struct Outcome {
        // Defaults to a status of success with no text, so a request that never ran is treated as
        // a download that brought no text.
        ForumDownload download{kServiceOk, std::nullopt, {}};
        std::optional<std::string> content;
        std::string error;
    };
    auto outcome = std::make_shared<Outcome>();
    ui_.download->setEnabled(false);
    RunRequest(
        [base = serviceBase_, name, password, outcome] {
            outcome->download = DownloadForum(base, name);
            // Decryption runs only when there is text; the finishing function shows the failure,
            // and the dereference below relies on this return.
            if (DownloadFailure(outcome->download)) return;
            try {
                // A wrong password ends as a CryptoPP::Exception; content then stays empty and its
                // text is kept for the console.
                outcome->content = DecryptForum(*outcome->download.datacry, password->get());
            } catch (const CryptoPP::Exception& e) {
                outcome->error = e.what();
            }
        },
        [this, name, outcome] {
            ui_.download->setEnabled(true);
            if (const auto failure = DownloadFailure(outcome->download)) {
                Show(this, *failure);
                return;
            }
            if (!outcome->content) {
                // The library's own explanation goes to standard output; the user sees only the
                // wrong-password box.
                std::cout << outcome->error << std::endl;
                MessageBox::Warning(this, kWrongForumPasswordTitle, kWrongForumPasswordText);
                return;
            }
            // The downloaded text replaces the window's: posts not yet uploaded would go with it.
            if (unsentPosts_ > 0 &&
                !MessageBox::Ask(this, "Posts not uploaded",
                                 UnsentPostsText() +
                                     QString(".\r\nThe forum '%1' as downloaded would replace what this "
                                             "window holds. Press No to keep your posts here, then "
                                             "Upload.\r\nReplace it with the downloaded forum ?")
                                         .arg(FromUtf8(name)))) {
                // Declining keeps the window as it was, and the decrypted download is overwritten
                // before it is dropped.
                WipeString(*outcome->content);
                return;
            }
            PlaySound(Sound::ServiceAnswered);
            WipeString(content_);
            content_ = std::move(*outcome->content);
            WipeString(*outcome->content);
            // Later uploads then go over the text just fetched.
            etag_ = outcome->download.etag;
            // The queued posts are dropped with the text they were added to.
            pendingPosts_.clear();
            RefreshContent();
            unsentPosts_ = 0;
            UpdateRecentForums(name, false);
            SetBound(true);
            // Delete is enabled only after a successful download; ResetForum and the delete itself
            // disable it again.
            ui_.deleteForum->setEnabled(true);
            newForum_ = false;
        });
}

void ForumWindow::Remove() {
    const std::string name = ForumName();
    if (name.empty()) {
        MessageBox::Warning(this, "Forum name required",
                            "Please enter or select the forum name to remove from the recent forums list.");
        return;
    }
    if (!MessageBox::Ask(this, "Remove forum",
                         QString("Are you sure you want to remove '%1' forum from the recent forums "
                                 "list ?\r\nThe content of the forum will remain on the Internet.")
                             .arg(FromUtf8(name)))) {
        return;
    }
    // Only the local list and its file change; nothing is sent to the service.
    UpdateRecentForums(name, true);
}

void ForumWindow::Delete() {
    const std::string name = ForumName();
    if (name.empty()) {
        MessageBox::Warning(this, "Forum name required",
                            "Please enter or select the forum name to delete from the Internet and "
                            "the recent forums list.");
        return;
    }
    if (!MessageBox::Ask(this, "Delete forum",
                         QString("Are you sure you want to delete '%1' forum from the Internet and "
                                 "the recent forums list ?\r\nWARNING: The content of the forum will "
                                 "be deleted irreversibly.")
                             .arg(FromUtf8(name)))) {
        return;
    }
    ui_.deleteForum->setEnabled(false);
    // As for an upload: no status is no deletion.
    auto status = std::make_shared<ServiceStatus>(INET_E_CANNOT_CONNECT);
    // newForum_ is read when the request starts, not when it ends.
    RunRequest([base = serviceBase_, name, isNew = newForum_, status] { *status = DeleteForum(base, name, isNew); },
               [this, name, status] {
                   ui_.deleteForum->setEnabled(true);
                   const ForumUploadResult result = DeleteOutcome(*status);
                   Show(this, result.message);
                   // On failure the forum stays in the list and in the window.
                   if (!result.uploaded) return;
                   UpdateRecentForums(name, true);
                   // A deleted forum leaves an empty window, ready for a new forum.
                   ResetForum();
               });
}

void ForumWindow::UpdateRecentForums(const std::string& name, bool remove) {
    // Kept because rebuilding the combo box below clears the typed name.
    const QString typed = ui_.forumName->currentText();
    lockwarden::UpdateRecentForums(recent_, name, remove);
    // Without a writable Settings folder the list lives on in this window only.
    WriteRecentForums(RecentForumsFile(), recent_);
    ui_.forumName->clear();
    for (const auto& entry : recent_) ui_.forumName->addItem(FromUtf8(entry));
    ui_.forumName->setEditText(typed);
}

}  // namespace lockwarden
