#include "platform/ui/MessageBox.h"

#include "platform/ui/EditText.h"

#include <QMessageBox>

namespace lockwarden {
namespace {

ScriptedMessageBoxes* script = nullptr;

QMessageBox::Icon QtIcon(MessageIcon icon) {
    switch (icon) {
        case MessageIcon::Warning: return QMessageBox::Warning;
        case MessageIcon::Error: return QMessageBox::Critical;
        case MessageIcon::Information: return QMessageBox::Information;
        case MessageIcon::Question: return QMessageBox::Question;
    }
    return QMessageBox::NoIcon;
}

}  // namespace

ScriptedMessageBoxes::ScriptedMessageBoxes() { script = this; }
ScriptedMessageBoxes::~ScriptedMessageBoxes() { script = nullptr; }

bool MessageBox::Show(QWidget* owner, MessageIcon icon, const QString& title,
                      const QString& text, bool yesByDefault) {
    const bool question = icon == MessageIcon::Question;
    if (script != nullptr) {
        script->shown_.push_back({title, text, icon});
        if (!question || script->answers_.empty()) {
            return false;
        }
        const bool yes = script->answers_.front();
        script->answers_.pop_front();
        return yes;
    }
    QMessageBox box(QtIcon(icon), title, TextForDisplay(text),
                    question ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok, owner);
    // Paths and decrypted texts may hold '<'; they must never be read as markup.
    box.setTextFormat(Qt::PlainText);
    if (question) box.setDefaultButton(yesByDefault ? QMessageBox::Yes : QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

void MessageBox::Warning(QWidget* owner, const QString& title, const QString& text) {
    Show(owner, MessageIcon::Warning, title, text);
}

void MessageBox::Error(QWidget* owner, const QString& title, const QString& text) {
    Show(owner, MessageIcon::Error, title, text);
}

void MessageBox::Information(QWidget* owner, const QString& title, const QString& text) {
    Show(owner, MessageIcon::Information, title, text);
}

bool MessageBox::Ask(QWidget* owner, const QString& title, const QString& text,
                     bool yesByDefault) {
    return Show(owner, MessageIcon::Question, title, text, yesByDefault);
}

}  // namespace lockwarden
