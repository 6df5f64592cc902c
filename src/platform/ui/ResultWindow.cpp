/*
 * Shows one result text in a read-only, fixed-pitch, non-wrapping box beside an icon picked by the
 * tone, with "Copy" and "Close" buttons below. Show is the only way in, since the constructor is
 * private: it creates the window on the heap, marks it to delete itself on close and shows it
 * without waiting. The constructor sizes the text box to its content, up to the free area of the
 * screen.
 */
#include "platform/ui/ResultWindow.h"

#include "platform/ui/EditText.h"

#include <QApplication>
#include <QClipboard>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRect>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

namespace lockwarden {

ResultWindow* ResultWindow::Show(QWidget* owner, const QString& title, const QString& text,
                                 ResultTone tone) {
    // Parented to the owner; after the user closes it, Qt deletes it, so callers must not keep the
    // returned pointer past that.
    auto* window = new ResultWindow(owner, title, text, tone);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->show();
    return window;
}

ResultWindow::ResultWindow(QWidget* owner, const QString& title, const QString& text,
                           ResultTone tone)
    : QDialog(owner), tone_(tone) {
    setWindowTitle(title);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    icon_ = new QLabel(this);
    // The icon's side also reduces the width cap for the text box below.
    const int side = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    icon_->setPixmap(style()
                         ->standardIcon(tone == ResultTone::Success ? QStyle::SP_DialogApplyButton
                                                                    : QStyle::SP_MessageBoxCritical,
                                        nullptr, this)
                         .pixmap(side, side));
    icon_->setAlignment(Qt::AlignTop);

    text_ = new QPlainTextEdit(this);
    text_->setReadOnly(true);
    text_->setLineWrapMode(QPlainTextEdit::NoWrap);
    QFont font(QStringLiteral("Courier"));
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    text_->setFont(font);
    ShowCrLf(text_, text);

    // As large as the text, as far as the screen has room (less the icon, the margins and the
    // window frame); past that it scrolls.
    const QFontMetrics metrics(font);
    // Measures what the box now holds, as the copy button also does, rather than the `text`
    // argument.
    const QStringList lines = text_->toPlainText().split(u'\n');
    int widest = 0;
    for (const QString& line : lines) widest = std::max(widest, metrics.horizontalAdvance(line));
    // Frame and document margin count on both sides: frameWidth 1 and margin 4 give 2 + 8 = 10
    // pixels.
    const int frame = 2 * text_->frameWidth() + 2 * static_cast<int>(text_->document()->documentMargin());
    const QRect room = (owner != nullptr ? owner->screen() : screen())->availableGeometry();
    text_->setMinimumSize(
        std::min(widest + frame + 4, room.width() - side - 80),
        std::min(static_cast<int>(lines.size()) * metrics.lineSpacing() + frame + 4,
                 room.height() - 160));

    copy_ = new QPushButton(QStringLiteral("Copy"), this);
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    close->setDefault(true);
    connect(copy_, &QPushButton::clicked, this,
            [this] { QGuiApplication::clipboard()->setText(text_->toPlainText()); });
    // Closing through QDialog::close lets the delete-on-close attribute set by Show take effect.
    connect(close, &QPushButton::clicked, this, &QDialog::close);

    auto* body = new QHBoxLayout;
    body->addWidget(icon_);
    // Stretch 1 gives the text box the width the window gains beyond its minimum.
    body->addWidget(text_, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(copy_);
    buttons->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(body, 1);
    layout->addLayout(buttons);
}

}  // namespace lockwarden
