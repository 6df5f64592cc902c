#include "platform/ui/EditText.h"

#include "platform/Password.h"
#include "platform/Utf8.h"

#include <QEvent>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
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
