#pragma once

// Helpers for the tests of the progress window: a stand-in for the user in front of the window
// that a handler opens modally, and a recorder of the files the program asks the desktop to
// open.

#include "cipher/FileCipher.h"
#include "cipher/ui/Processing.h"
#include "ui_Processing.h"

#include <QApplication>
#include <QDesktopServices>
#include <QEvent>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <vector>

namespace lockwarden::test {

// What the window showed once its job had ended.
struct ProcessingSeen {
    QString title;
    QString status;
    bool openShown = false;
    bool unzipShown = false;
    bool indexCheckShown = false;
};

// Waits for the modal progress window to end its job, notes what it shows, lets the test act
// on it, then presses "&Close" as a user would.
class ProcessingDriver : public QObject {
    Q_OBJECT

public:
    ProcessingDriver() {
        connect(&timer_, &QTimer::timeout, this, &ProcessingDriver::Poll);
        timer_.start(5);
        QApplication::instance()->installEventFilter(this);
    }
    ~ProcessingDriver() override { QApplication::instance()->removeEventFilter(this); }

    std::vector<ProcessingSeen> seen;
    std::function<void(Processing&)> beforeClose;
    // Every text the status lines showed, in order, however soon the next one followed: taken
    // from the window's first showing, before its job starts.
    std::vector<QString> statuses;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show) {
            if (auto* window = qobject_cast<Processing*>(watched)) {
                connect(window, &Processing::StatusShown, this, &ProcessingDriver::Record,
                        Qt::UniqueConnection);
            }
        }
        return false;
    }

private:
    void Record(const QString& status) { statuses.push_back(status); }

    void Poll() {
        auto* window = qobject_cast<Processing*>(QApplication::activeModalWidget());
        if (window == nullptr || window->Busy() || !window->isVisible()) return;
        Ui::Processing& ui = window->Controls();
        seen.push_back({window->windowTitle(), ui.statusLabel->text(), ui.openButton->isVisible(),
                        ui.unzipButton->isVisible(), ui.indexCheck->isVisible()});
        if (beforeClose) beforeClose(*window);
        ui.closeButton->click();
    }

    QTimer timer_;
};

// Takes the place of the desktop for local files while it exists.
class OpenedFiles : public QObject {
    Q_OBJECT

public:
    OpenedFiles() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "Open"); }
    ~OpenedFiles() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }

    std::vector<QString> paths;

public slots:
    void Open(const QUrl& url) { paths.push_back(url.toLocalFile()); }
};

}  // namespace lockwarden::test
