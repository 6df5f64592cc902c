#pragma once

// The fixture of the window tests: a main window with scripted message boxes and file chooser,
// in a folder of its own that is also the application folder.

#include "app/MainDialog.h"
#include "platform/AppFolder.h"
#include "platform/ui/EditText.h"
#include "platform/ui/FileChooser.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/ResultWindow.h"
#include "ui_MainDialog.h"
#include "unit/TestSupport.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QString>
#include <QTest>

#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace lockwarden {

inline void PrintTo(const ShownMessage& box, std::ostream* out) {
    *out << "{" << box.title.toStdString() << " | " << box.text.toStdString() << " | icon "
         << static_cast<int>(box.icon) << "}";
}

inline void PrintTo(const ChooserRequest& r, std::ostream* out) {
    *out << "{mode " << static_cast<int>(r.mode) << ", " << r.title.toStdString() << ", folder "
         << r.initialFolder.toStdString() << ", proposed " << r.proposedName.toStdString()
         << ", " << r.filters.size() << " filters}";
}

namespace test {

// Pastes through the clipboard with Ctrl+V, as a user does, then runs the events already
// posted, among them the box a refused paste shows.
inline void Paste(QWidget* box, const QString& text) {
    QGuiApplication::clipboard()->setText(text);
    QTest::keyClick(box, Qt::Key_V, Qt::ControlModifier);
    QCoreApplication::processEvents();
}

// What a box says of a paste too long for it.
inline ShownMessage TooLong(const QString& length, const QString& holder, const QString& maximum,
                            const QString& advice) {
    return {"Text too long",
            QString("Your text is %1 characters; %2 holds at most %3.\r\n%4").arg(length, holder, maximum, advice),
            MessageIcon::Warning};
}

// The result windows open over `owner`, oldest first; each test closes what it looked at.
inline std::vector<ResultWindow*> OpenResults(const QWidget& owner) {
    std::vector<ResultWindow*> open;
    for (ResultWindow* window : owner.findChildren<ResultWindow*>()) {
        if (window->isVisible()) open.push_back(window);
    }
    return open;
}

// Answers the file chooser from a list and records what each call asked for.
class ScriptedChooser {
public:
    ScriptedChooser() {
        SetChooserFunction([this](QWidget*, const ChooserRequest& request) {
            requests.push_back(request);
            std::optional<QString> answer;
            if (!answers.empty()) {
                answer = answers.front();
                answers.pop_front();
            }
            return answer;
        });
    }
    ~ScriptedChooser() { SetChooserFunction({}); }
    ScriptedChooser(const ScriptedChooser&) = delete;
    ScriptedChooser& operator=(const ScriptedChooser&) = delete;

    std::deque<std::optional<QString>> answers;
    std::vector<ChooserRequest> requests;
};

class MainDialogTest : public testing::Test {
protected:
    MainDialogTest() {
        SetAppFolder(folder.path());
        dialog.SetQuitAction([this] { ++quits; });
    }

    // A file in the test's folder; its path as the windows show it.
    QString MakeFile(const std::string& name, const std::string& content = "content") {
        WriteFile(folder / name, content);
        return TextFromPath(folder / name);
    }
    QString PathOf(const std::string& name) const { return TextFromPath(folder / name); }

    // Work on files ends on this thread, through its event loop: waits for the window's busy
    // state to end. 60 s is only a bound for a hung run.
    [[nodiscard]] bool WaitUntilIdle() {
        return QTest::qWaitFor([this] { return !dialog.IsBusy(); }, 60000);
    }

    ScriptedMessageBoxes boxes;
    ScriptedChooser chooser;
    TempDir folder;
    MainDialog dialog;
    Ui::MainDialog& ui = dialog.Controls();
    int quits = 0;
};

}  // namespace test
}  // namespace lockwarden
