#pragma once

#include <QString>

#include <deque>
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

private:
    static bool Show(QWidget* owner, MessageIcon icon, const QString& title, const QString& text,
                     bool yesByDefault = false);
    friend class ScriptedMessageBoxes;
};

// While one of these exists, boxes are recorded instead of shown and questions take the
// scripted answers in order (No when none is left), so tests can drive every handler.
class ScriptedMessageBoxes {
public:
    ScriptedMessageBoxes();
    ~ScriptedMessageBoxes();
    ScriptedMessageBoxes(const ScriptedMessageBoxes&) = delete;
    ScriptedMessageBoxes& operator=(const ScriptedMessageBoxes&) = delete;

    void Answer(bool yes) { answers_.push_back(yes); }
    const std::vector<ShownMessage>& Shown() const { return shown_; }
    void Clear() { shown_.clear(); }

private:
    friend class MessageBox;
    std::deque<bool> answers_;
    std::vector<ShownMessage> shown_;
};

}  // namespace lockwarden
