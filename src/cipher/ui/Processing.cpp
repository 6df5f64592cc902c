#include "cipher/ui/Processing.h"

#include "cipher/CipherTexts.h"
#include "platform/AppFolder.h"
#include "platform/Progress.h"
#include "platform/ui/EditText.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/Sound.h"
#include "ui_Processing.h"
#include "unzip/Unzip.h"

#include <QColor>
#include <QDesktopServices>
#include <QLayout>
#include <QPalette>
#include <QUrl>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <initializer_list>
#include <system_error>
#include <utility>

namespace lockwarden {
namespace {

namespace fs = std::filesystem;

constexpr int kFullBar = 100;

// Nobody sees standard output in the windowed program, but a user who starts it from a
// terminal gets the explanation.
void Report(const char* what) {
    std::printf("%s\n", what);
    std::fflush(stdout);
}

void KeepRoomWhenHidden(QWidget* control) {
    QSizePolicy policy = control->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    control->setSizePolicy(policy);
}

void OpenLocalFile(const fs::path& path) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(TextFromPath(path)));
}

}  // namespace

Processing::Processing(ProcessingJob job, fs::path output, QWidget* parent)
    : QDialog(parent),
      ui_(std::make_unique<Ui::Processing>()),
      job_(std::move(job)),
      output_(std::move(output)) {
    ui_->setupUi(this);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    // The controls that appear after the job take the room they will need from the start, so
    // the window does not jump under the mouse.
    for (QWidget* control :
         std::initializer_list<QWidget*>{ui_->openButton, ui_->unzipButton, ui_->indexCheck}) {
        KeepRoomWhenHidden(control);
        control->hide();
    }
    KeepRoomWhenHidden(ui_->cancelButton);
    connect(ui_->cancelButton, &QPushButton::clicked, this, &Processing::Cancel);
    connect(ui_->closeButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(ui_->openButton, &QPushButton::clicked, this, &Processing::OpenOutput);
    connect(ui_->unzipButton, &QPushButton::clicked, this, &Processing::UnzipToDownloads);
    setFixedSize(sizeHint());
}

Processing::~Processing() = default;

bool Processing::Busy() const { return runner_.Busy(); }

void Processing::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!started_) {
        started_ = true;
        Start();
    }
}

void Processing::Start() {
    running_ = runner_.Run(
        [this, job = std::move(job_)](const JobContext& context) {
            FileJobEvents events;
            events.started = [this, &context](const std::string& title, const std::string& status) {
                context.Post([this, title = QString::fromStdString(title),
                              status = QString::fromStdString(status)] {
                    setWindowTitle(title);
                    SetStatus(status);
                });
            };
            events.keyDerivation = [this, &context](bool deriving) {
                context.Post([this, deriving] { ShowKeyDerivation(deriving); });
            };
            events.progress = context.Progress();
            return job(events);
        },
        [this](const JobEnd& end, FileJobOutcome outcome) {
            if (end.cancelled) {
                // A job that does not say so itself is still reported as what happened.
                outcome.cancelled = true;
                outcome.resultLine = "Cancelled.";
            } else if (end.error) {
                try {
                    std::rethrow_exception(end.error);
                } catch (const std::exception& e) {
                    Report(e.what());
                    outcome.resultLine = e.what();
                } catch (...) {
                    Report("unknown failure");
                }
            }
            Finished(std::move(outcome));
        },
        {.progress = [this](std::uint64_t done, std::uint64_t total) {
            ui_->progressBar->setValue(
                total == 0 ? kFullBar : static_cast<int>(std::min(done, total) * kFullBar / total));
        }});
}

void Processing::SetStatus(const QString& status) {
    ui_->statusLabel->setText(status);
    emit StatusShown(status);
}

void Processing::ShowKeyDerivation(bool deriving) {
    if (deriving) {
        statusBeforeDerivation_ = ui_->statusLabel->text();
        SetStatus(QString::fromLatin1(kDerivingKey));
        ui_->progressBar->setRange(0, 0);
    } else {
        ui_->progressBar->setRange(0, kFullBar);
        SetStatus(statusBeforeDerivation_);
    }
}

void Processing::Finished(FileJobOutcome outcome) {
    outcome_ = std::move(outcome);
    const FileJobOutcome& result = *outcome_;
    if (result.errorBox) {
        MessageBox::Error(this, QString::fromStdString(result.errorBox->title),
                          QString::fromStdString(result.errorBox->text));
    }
    setWindowTitle(QStringLiteral("Completed"));
    SetStatus(TextForDisplay(QString::fromStdString(result.resultLine)));
    // Success and failure differ at a glance, not only in their words: the steganography
    // window's green and red. A cancelled job is neither.
    if (!result.cancelled) {
        QPalette palette = ui_->statusLabel->palette();
        palette.setColor(QPalette::WindowText,
                         result.succeeded ? QColor(53, 158, 58) : QColor(192, 62, 62));
        ui_->statusLabel->setPalette(palette);
    }
    // A result of more lines than the status had (what the wipe after the job did) gets the
    // room it needs.
    layout()->activate();
    setFixedSize(sizeHint());
    // A full bar under a failure would read as success. (Still moving when a stop came during
    // a key derivation.)
    ui_->progressBar->setRange(0, kFullBar);
    ui_->progressBar->setValue(result.succeeded ? kFullBar : 0);
    ui_->cancelButton->hide();
    SystemBeep(Beep::Information);
    ui_->closeButton->setEnabled(true);
    ui_->closeButton->setFocus();
    ui_->openButton->setVisible(result.offerOpen);
    ui_->openButton->setEnabled(result.offerOpen);
    ui_->unzipButton->setVisible(result.offerUnzip);
    ui_->unzipButton->setEnabled(result.offerUnzip);
    ui_->indexCheck->setVisible(result.offerUnzip);
    ui_->indexCheck->setEnabled(result.offerUnzip);
}

void Processing::OpenOutput() { OpenLocalFile(output_); }

// The decrypted archive is unpacked into <app folder>/Downloads/<its name>. The archive is
// read by its real path; only the folder's name is lower-cased.
void Processing::UnzipToDownloads() {
    if (unzipping_) {
        return;
    }
    const fs::path target = UnzipTargetFolder(output_, AppFolder());
    std::error_code error;
    if (fs::exists(fs::symlink_status(target, error)) &&
        !MessageBox::Ask(this, QStringLiteral("Content overwrite"),
                         QStringLiteral("The target folder already exists.\r\n%1\r\nDo you "
                                        "want to overwrite the content ?")
                             .arg(TextFromPath(target)))) {
        return;
    }
    fs::create_directories(target, error);
    // A link in place of the folder would carry the archive somewhere else.
    if (!fs::is_directory(fs::symlink_status(target, error))) {
        MessageBox::Warning(this, QStringLiteral("Folder error"),
                            QStringLiteral("Unable to create target folder."));
        return;
    }
    unzipTarget_ = target;
    SetStatus(QStringLiteral("Unzipping ..."));
    unzipping_ = true;
    ui_->unzipButton->setEnabled(false);
    ui_->closeButton->setEnabled(false);
    // A large archive takes a while: it is unpacked off the window's thread.
    runner_.Run(
        [archive = output_, target](const JobContext&) {
            return ExtractZip(archive, target, nullptr, UnzipLimits::From(Settings::Current()));
        },
        [this](const JobEnd& end, bool succeeded) {
            if (end.error) {
                try {
                    std::rethrow_exception(end.error);
                } catch (const std::exception& e) {
                    Report(e.what());
                } catch (...) {
                }
            }
            Unzipped(succeeded && end.Succeeded());
        });
}

void Processing::Unzipped(bool succeeded) {
    unzipping_ = false;
    ui_->unzipButton->setEnabled(true);
    ui_->closeButton->setEnabled(true);
    if (succeeded) {
        SetStatus(QStringLiteral("Unzip completed successfully."));
        SystemBeep(Beep::Information);
        std::error_code error;
        const fs::path index = unzipTarget_ / "index.html";
        if (ui_->indexCheck->isChecked() && fs::exists(index, error)) {
            OpenLocalFile(index);
        }
    } else {
        SetStatus(QStringLiteral("Unzip decompression failed."));
        SystemBeep(Beep::Error);
    }
}

void Processing::Cancel() {
    cancelAsked_ = true;
    runner_.Cancel(running_);
    ui_->cancelButton->setEnabled(false);
}

void Processing::done(int result) {
    if (!Busy()) {
        QDialog::done(result);
        return;
    }
    if (!unzipping_) {
        // A close request is never carried out behind the user's back: it becomes a cancel
        // when the user says so, and nothing otherwise.
        if (askingToCancel_ || cancelAsked_) {
            return;
        }
        askingToCancel_ = true;
        const bool cancel = MessageBox::Ask(
            this, QStringLiteral("Cancel"),
            QStringLiteral("The file is still being processed.\r\nDo you want to cancel it ?"));
        askingToCancel_ = false;
        if (!cancel) {
            return;
        }
        Cancel();
    }
    // Once the job (or the unzip) has ended and shown its outcome; at once when it ended while
    // the question was up.
    if (!std::exchange(closeAsked_, true)) {
        runner_.WhenIdle([this, result] {
            closeAsked_ = false;
            QDialog::done(result);
        });
    }
}

}  // namespace lockwarden
