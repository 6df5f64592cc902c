#include "platform/ui/EditText.h"

#include "platform/Password.h"
#include "platform/Utf8.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/Sound.h"

#include <QEvent>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QPointer>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <memory>
#include <system_error>

namespace lockwarden {
namespace {

// Set while the program itself fills a box, so the typing limit leaves results alone.
constexpr char kShowingProperty[] = "lockwardenShowing";

int CrLfLength(const QTextDocument* document) {
    // characterCount() counts one separator per block plus the final one.
    return document->characterCount() - 1 + document->blockCount() - 1;
}

}  // namespace

QString TextForDisplay(const QString& text) {
    QString shown = text;
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return shown;
}

std::string ReadCrLf(const QPlainTextEdit* box) {
    // The raw text keeps no-break spaces as they are; only the separators become line breaks.
    QString text = box->document()->toRawText();
    text.replace(QChar::ParagraphSeparator, QChar(u'\n'));
    text.replace(QChar::LineSeparator, QChar(u'\n'));
    text.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

void ShowCrLf(QPlainTextEdit* box, const QString& text) {
    box->setProperty(kShowingProperty, true);
    box->setPlainText(TextForDisplay(text));
    box->setProperty(kShowingProperty, false);
}

void ShowCrLf(QPlainTextEdit* box, std::string_view utf8) {
    ShowCrLf(box, QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())));
}

namespace {

// Lives as a child of its box and sees its keys first.
class CtrlTabTypesTab : public QObject {
public:
    explicit CtrlTabTypesTab(QPlainTextEdit* box) : QObject(box), box_(box) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == box_ && event->type() == QEvent::KeyPress) {
            const auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == Qt::Key_Tab && key->modifiers() == Qt::ControlModifier) {
                box_->insertPlainText(QStringLiteral("\t"));
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QPlainTextEdit* box_;
};

}  // namespace

void KeepBorderWhenScaled(QPlainTextEdit* box) {
    box->setBackgroundRole(QPalette::Base);
    box->setAutoFillBackground(true);
    box->viewport()->setAutoFillBackground(false);
}

void TabMovesFocus(QPlainTextEdit* box) {
    box->setTabChangesFocus(true);
    box->installEventFilter(new CtrlTabTypesTab(box));
}

void LimitCharacters(QPlainTextEdit* box, int maximum) {
    struct Change {
        int position = 0;
        int added = 0;
    };
    auto last = std::make_shared<Change>();
    QObject::connect(box->document(), &QTextDocument::contentsChange, box,
                     [last](int position, int, int added) { *last = {position, added}; });
    QObject::connect(box, &QPlainTextEdit::textChanged, box, [box, maximum, last] {
        if (box->property(kShowingProperty).toBool()) {
            return;
        }
        const int excess = CrLfLength(box->document()) - maximum;
        const int cut = std::min(excess, last->added);
        if (cut <= 0) {
            return;
        }
        // Like an edit control at its limit: the end of what was just typed or pasted is
        // dropped, what was there before stays.
        // A whole-text replacement counts the final paragraph among the added characters.
        const int end = std::min(last->position + last->added,
                                 box->document()->characterCount() - 1);
        QTextCursor cursor(box->document());
        cursor.setPosition(end - cut);
        cursor.setPosition(end, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    });
}

namespace {

// As the program reads a box: a line break is "\r\n", a character beyond the basic plane one.
int CharacterCount(const QString& text) {
    int count = 0;
    for (const QChar c : text) {
        if (c.isLowSurrogate()) continue;
        count += (c == u'\n' || c == QChar::ParagraphSeparator || c == QChar::LineSeparator) ? 2 : 1;
    }
    return count;
}

// One typed character too many is what every full field meets; more is a paste or a drop the
// user may not see the end of, and is told about.
void RefuseAddition(QWidget* control, const TextLimit& limit, int refused, int added) {
    if (added <= 1) {
        SystemBeep(Beep::Exclamation);
        return;
    }
    // Not from inside the edit: a modal box there would run the window's events in the middle
    // of the control's own change.
    QPointer<QWidget> owner(control);
    QMetaObject::invokeMethod(
        control,
        [owner, limit, refused] {
            if (!owner) return;
            const QLocale english(QLocale::English, QLocale::UnitedStates);
            MessageBox::Warning(owner->window(), QStringLiteral("Text too long"),
                                QStringLiteral("Your text is %1 characters; %2 holds at most %3.\r\n%4")
                                    .arg(english.toString(refused), limit.holder,
                                         english.toString(limit.maximum), limit.advice));
            owner->setFocus();
        },
        Qt::QueuedConnection);
}

}  // namespace

void RefuseLongerText(QPlainTextEdit* box, const TextLimit& limit) {
    struct State {
        QString accepted;
        int position = 0;
        bool restoring = false;
    };
    auto state = std::make_shared<State>();
    state->accepted = box->toPlainText();
    QObject::connect(box->document(), &QTextDocument::contentsChange, box,
                     [state](int position, int, int) { state->position = position; });
    QObject::connect(box, &QPlainTextEdit::textChanged, box, [box, limit, state] {
        if (state->restoring) return;
        QString text = box->toPlainText();
        const int length = CharacterCount(text);
        // What the program shows itself may be longer than what a user may type.
        if (length <= limit.maximum || box->property(kShowingProperty).toBool()) {
            state->accepted = std::move(text);
            return;
        }
        const int added = length - CharacterCount(state->accepted);
        state->restoring = true;
        box->setPlainText(state->accepted);
        state->restoring = false;
        QTextCursor cursor(box->document());
        cursor.setPosition(std::clamp(state->position, 0, box->document()->characterCount() - 1));
        box->setTextCursor(cursor);
        RefuseAddition(box, limit, length, added);
    });
}

void RefuseLongerText(QLineEdit* field, const TextLimit& limit) {
    // The field's own limit would cut a paste without a word; this one refuses it whole.
    field->setMaxLength(32767);
    auto accepted = std::make_shared<QString>(field->text());
    QObject::connect(field, &QLineEdit::textChanged, field, [limit, accepted](const QString& text) {
        if (CharacterCount(text) <= limit.maximum) *accepted = text;
    });
    QObject::connect(field, &QLineEdit::textEdited, field, [field, limit, accepted](const QString& text) {
        const int length = CharacterCount(text);
        if (length <= limit.maximum) return;
        const QString kept = *accepted;
        const auto cursor = field->cursorPosition() - (text.size() - kept.size());
        field->setText(kept);
        field->setCursorPosition(static_cast<int>(std::clamp<qsizetype>(cursor, 0, kept.size())));
        RefuseAddition(field, limit, length, length - CharacterCount(kept));
    });
}

void ShowPath(QLineEdit* field, const QString& path) {
    if (path.size() > field->maxLength()) {
        field->setMaxLength(static_cast<int>(path.size()));
    }
    field->setText(path);
}

std::filesystem::path PathFromText(const QString& text) {
    return std::filesystem::path(QFile::encodeName(text).toStdString());
}

QString TextFromPath(const std::filesystem::path& path) {
    return QFile::decodeName(QByteArray::fromStdString(path.native()));
}

QString FullPath(const QString& text) {
    std::error_code error;
    const std::filesystem::path whole = std::filesystem::absolute(PathFromText(text), error);
    return error ? text : TextFromPath(whole);
}

void ReadPassword(const QLineEdit* field, WipedString& password) {
    QByteArray bytes = field->text().toUtf8();
    password.get() = FirstCharacters(std::string_view(bytes.constData(),
                                                      static_cast<std::size_t>(bytes.size())),
                                     kPasswordUsedCharacters);
    bytes.fill('\0');
}

void DarkTextBox(QPlainTextEdit* box, const QColor& text) {
    QPalette palette = box->palette();
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Base, QColor(5, 0, 0));
    box->setPalette(palette);
    QFont font;
    font.setFamilies({"MS Shell Dlg 2", "DejaVu Sans", "Sans Serif"});
    font.setPixelSize(15);
    font.setWeight(QFont::Medium);
    box->setFont(font);
}

bool PathExists(const QString& text) {
    std::error_code error;
    return !text.isEmpty() && std::filesystem::exists(PathFromText(text), error);
}

}  // namespace lockwarden
