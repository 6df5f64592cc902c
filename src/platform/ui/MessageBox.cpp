#include "platform/ui/MessageBox.h"

#include "platform/ui/EditText.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QSpacerItem>

#include <algorithm>

namespace lockwarden {
namespace {

ScriptedMessageBoxes* script = nullptr;

// The icon and the close, minimise and maximise buttons that share the title bar.
constexpr int kTitleFrameRoom = 120;

QMessageBox::Icon QtIcon(MessageIcon icon) {
    switch (icon) {
        case MessageIcon::Warning: return QMessageBox::Warning;
        case MessageIcon::Error: return QMessageBox::Critical;
        case MessageIcon::Information: return QMessageBox::Information;
        case MessageIcon::Question: return QMessageBox::Question;
    }
    return QMessageBox::NoIcon;
}

// A box sizes itself to its text, so a short text under a long title ("Wipe folder files")
// would cut the title in the window frame. A spacer across the bottom row keeps the box at
// least as wide as the title, with room for the frame's own buttons.
void KeepTitleVisible(QMessageBox& box, const QString& title) {
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    if (grid == nullptr) {
        return;
    }
    QFont bold = box.font();
    bold.setBold(true);
    const int width = QFontMetrics(bold).horizontalAdvance(title) + kTitleFrameRoom;
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Minimum),
                  grid->rowCount(), 0, 1, grid->columnCount());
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
        const auto answer = script->answers_.front();
        script->answers_.pop_front();
        return std::holds_alternative<bool>(answer) && std::get<bool>(answer);
    }
    QMessageBox box(QtIcon(icon), title, TextForDisplay(text),
                    question ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok, owner);
    // Paths and decrypted texts may hold '<'; they must never be read as markup.
    box.setTextFormat(Qt::PlainText);
    if (question) {
        // A question that wipes, overwrites or deletes something has No as its default: Enter,
        // pressed out of habit, must never be the one that destroys it.
        box.setDefaultButton(yesByDefault ? QMessageBox::Yes : QMessageBox::No);
        box.setEscapeButton(QMessageBox::No);
    }
    KeepTitleVisible(box, title);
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

int MessageBox::Choose(QWidget* owner, const QString& title, const QString& text,
                       const QStringList& buttons, int safe) {
    if (script != nullptr) {
        script->shown_.push_back({title, text, MessageIcon::Question});
        QStringList recorded = buttons;
        recorded[safe] = u'*' + recorded[safe];
        script->buttons_.push_back(recorded);
        if (script->answers_.empty()) {
            return safe;
        }
        const auto answer = script->answers_.front();
        script->answers_.pop_front();
        const auto* caption = std::get_if<QString>(&answer);
        const qsizetype pressed = caption ? buttons.indexOf(*caption) : -1;
        return pressed >= 0 ? static_cast<int>(pressed) : safe;
    }
    QMessageBox box(QMessageBox::Question, title, TextForDisplay(text), QMessageBox::NoButton,
                    owner);
    box.setTextFormat(Qt::PlainText);
    std::vector<QPushButton*> pushed;
    for (qsizetype i = 0; i < buttons.size(); ++i) {
        // The roles only place the buttons as the desktop's guidelines want them.
        const QMessageBox::ButtonRole role = i == safe ? QMessageBox::RejectRole
                                             : i == 0  ? QMessageBox::AcceptRole
                                                       : QMessageBox::DestructiveRole;
        pushed.push_back(box.addButton(buttons[i], role));
    }
    box.setDefaultButton(pushed[static_cast<std::size_t>(safe)]);
    box.setEscapeButton(pushed[static_cast<std::size_t>(safe)]);
    KeepTitleVisible(box, title);
    box.exec();
    const auto it = std::find(pushed.begin(), pushed.end(), box.clickedButton());
    return it == pushed.end() ? safe : static_cast<int>(it - pushed.begin());
}

}  // namespace lockwarden
