#pragma once

#include <QString>
#include <QStringList>

#include <deque>
#include <variant>
#include <vector>

class QWidget;

namespace lockwarden {

enum class MessageIcon { Warning, Error, Information, Question };

struct ShownMessage {
    QString title;
    QString text;
    MessageIcon icon;

    bool operator==(const ShownMessage&) const = default;
};

// Every message box of the program goes through here, so that the texts keep their designed
// "\r\n" form up to the last moment and tests can see every box without a person to click it.
class MessageBox {
public:
    static void Warning(QWidget* owner, const QString& title, const QString& text);
    static void Error(QWidget* owner, const QString& title, const QString& text);
    static void Information(QWidget* owner, const QString& title, const QString& text);
    // Yes/No question; true for Yes. No is the default button, so Enter never answers Yes to a
    // question that destroys something; a harmless question may ask for Yes by default.
    static bool Ask(QWidget* owner, const QString& title, const QString& text,
                    bool yesByDefault = false);
    // A question with buttons of its own ("Save", "Discard", "Cancel"); returns the index of
    // the button pressed. The button `safe` is the default and what Escape or the close box
    // answer: the one that loses nothing.
    static int Choose(QWidget* owner, const QString& title, const QString& text,
                      const QStringList& buttons, int safe);

private:
    static bool Show(QWidget* owner, MessageIcon icon, const QString& title, const QString& text,
                     bool yesByDefault = false);
    friend class ScriptedMessageBoxes;
};

// While one of these exists, boxes are recorded instead of shown and questions take the
// scripted answers in order, so tests can drive every handler. A question without an answer
// left, or with one that is not among its buttons, gets its safe answer (No, or the `safe`
// button of Choose).
class ScriptedMessageBoxes {
public:
    ScriptedMessageBoxes();
    ~ScriptedMessageBoxes();
    ScriptedMessageBoxes(const ScriptedMessageBoxes&) = delete;
    ScriptedMessageBoxes& operator=(const ScriptedMessageBoxes&) = delete;

    void Answer(bool yes) { answers_.emplace_back(yes); }
    // Presses the button of this caption in the next question asked with Choose.
    void Press(const QString& button) { answers_.emplace_back(button); }
    const std::vector<ShownMessage>& Shown() const { return shown_; }
    // The buttons of every Choose question, in order, the safe one marked with a leading '*'.
    const std::vector<QStringList>& Buttons() const { return buttons_; }
    void Clear() {
        shown_.clear();
        buttons_.clear();
    }

private:
    friend class MessageBox;
    std::deque<std::variant<bool, QString>> answers_;
    std::vector<ShownMessage> shown_;
    std::vector<QStringList> buttons_;
};

}  // namespace lockwarden
