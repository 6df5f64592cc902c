#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace lockwarden {

enum class ResultTone { Success, Failure };

// A small window that shows one result whole, in the "Output" box's typewriter font, with
// "Copy" and "Close": a hash report or a signature check is longer than the main window's
// "Output" shows without scrolling. Its icon says at a glance whether the result is good news.
// It is not modal, sits over its owner and goes when closed.
class ResultWindow : public QDialog {
    Q_OBJECT

public:
    static ResultWindow* Show(QWidget* owner, const QString& title, const QString& text,
                              ResultTone tone);

    QPlainTextEdit* TextBox() const { return text_; }
    QPushButton* CopyButton() const { return copy_; }
    QLabel* Icon() const { return icon_; }
    ResultTone Tone() const { return tone_; }

private:
    ResultWindow(QWidget* owner, const QString& title, const QString& text, ResultTone tone);

    QLabel* icon_ = nullptr;
    QPlainTextEdit* text_ = nullptr;
    QPushButton* copy_ = nullptr;
    ResultTone tone_;
};

}  // namespace lockwarden
