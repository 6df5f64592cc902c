#pragma once

#include "platform/ui/WorkerDialog.h"
#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace lockwarden {

// The private forums window: a forum is downloaded by name and password, posts are added
// locally, and the whole text is uploaded again. The service requests run on worker threads;
// only the button of the request in flight is disabled, and closing waits for the requests.
class ForumWindow : public WorkerDialog {
    Q_OBJECT

public:
    explicit ForumWindow(QWidget* parent = nullptr);
    ~ForumWindow() override;

    struct Controls {
        QLineEdit* nickname;
        QPlainTextEdit* content;
        QPlainTextEdit* message;
        QLabel* counter;
        QLineEdit* password;
        QCheckBox* hide;
        QComboBox* forumName;
        QPushButton* upload;
        QPushButton* download;
        QPushButton* newForum;
        QPushButton* remove;
        QPushButton* deleteForum;
        QPushButton* close;
    };
    const Controls& Ui() const { return ui_; }

    const std::string& ForumContent() const { return content_; }
    bool NewForum() const { return newForum_; }
    const std::vector<std::string>& RecentForums() const { return recent_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildControls();
    void ResetForum();
    // "New": asks before posts or a typed text not uploaded are cleared, and says what it did.
    void StartNewForum();
    QString UnsentPostsText() const;
    bool AddPost();
    void Upload();
    void Download();
    void Remove();
    void Delete();
    void RefreshContent();
    void UpdateRecentForums(const std::string& name, bool remove);
    void SetBound(bool bound);
    std::string ForumName() const;
    // Reads the password box; warns and gives false for an empty or short password.
    bool AcceptForumPassword(const QString& emptyText, std::string& password);

    Controls ui_{};
    std::string content_;
    // The stored text's entity tag as last fetched or stored, and the posts added here since:
    // an upload goes only over that text, or takes in what others posted meanwhile.
    std::string etag_;
    std::vector<std::string> pendingPosts_;
    bool newForum_ = true;
    // Posts added here since the forum was last uploaded, downloaded or started.
    int unsentPosts_ = 0;
    std::vector<std::string> recent_;
    std::string serviceBase_;
};

}  // namespace lockwarden
