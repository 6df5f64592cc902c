#pragma once

#include "jobs/FileJob.h"
#include "platform/ui/BackgroundRunner.h"

#include <QDialog>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace Ui {
class Processing;
}

namespace lockwarden {

// What a Processing window runs on its worker thread: the main window's file job or the
// self-decrypting program's decryption. It reports through the events and returns the outcome.
using ProcessingJob = std::function<FileJobOutcome(const FileJobEvents& events)>;

// The progress window of a file job. The job runs on the window's BackgroundRunner as soon as
// the window is first shown; its events and outcome arrive on the window's thread. "Cancel" stops the job between two chunks, leaving no output behind. A close request
// while the job runs asks whether to cancel it; the window closes once the worker has ended,
// without ever blocking the event loop. During an unzip a close happens once it is done.
class Processing : public QDialog {
    Q_OBJECT

public:
    // `output` is the file the job writes: "Open file" and the unzip act on it.
    Processing(ProcessingJob job, std::filesystem::path output, QWidget* parent = nullptr);
    ~Processing() override;

    Ui::Processing& Controls() { return *ui_; }

    // The job's outcome, once the worker has delivered it.
    const std::optional<FileJobOutcome>& Outcome() const { return outcome_; }

    // The job or an unzip is still running.
    bool Busy() const;

    // Every way of closing comes through here.
    void done(int result) override;

signals:
    // The status line now says `status`: each step of the job, then its result.
    void StatusShown(const QString& status);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void Start();
    void Cancel();
    void SetStatus(const QString& status);
    // A sealed file's key derivation has nothing to count: the status says what the job waits
    // for and the bar keeps moving until byte progress starts.
    void ShowKeyDerivation(bool deriving);
    void Finished(FileJobOutcome outcome);
    void OpenOutput();
    void UnzipToDownloads();
    void Unzipped(bool succeeded);

    std::unique_ptr<Ui::Processing> ui_;
    ProcessingJob job_;
    std::filesystem::path output_;
    std::optional<FileJobOutcome> outcome_;
    QString statusBeforeDerivation_;
    bool started_ = false;
    BackgroundRunner::JobId running_ = 0;
    bool unzipping_ = false;
    std::filesystem::path unzipTarget_;
    bool closeAsked_ = false;
    bool askingToCancel_ = false;
    bool cancelAsked_ = false;
    // Last: the job and the unzip end before anything they report to goes.
    BackgroundRunner runner_;
};

}  // namespace lockwarden
