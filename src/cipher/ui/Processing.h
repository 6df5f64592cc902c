#pragma once

#include "jobs/FileJob.h"
#include "platform/GenLibThread.h"

#include <QDialog>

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

// The progress window of a file job. The job runs on a worker of its own as soon as the window
// is first shown; the worker never touches a widget, it posts every event to the window's
// thread. Closing waits until the worker (and an unzip in progress) has ended, without ever
// blocking the event loop: a close asked for earlier happens as soon as the work is done.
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

protected:
    void showEvent(QShowEvent* event) override;

private:
    void Start();
    void Started();
    void Finished();
    void OpenOutput();
    void UnzipToDownloads();
    void Unzipped(bool succeeded);
    void CloseIfAsked();

    std::unique_ptr<Ui::Processing> ui_;
    ProcessingJob job_;
    std::filesystem::path output_;
    // Written by the worker, then read by the window once the worker's post arrives.
    struct Handover {
        std::string title;
        std::string status;
        FileJobOutcome outcome;
    } handover_;
    std::optional<FileJobOutcome> outcome_;
    bool unzipping_ = false;
    std::filesystem::path unzipTarget_;
    std::optional<int> closeAsked_;
    // Last, so that they are joined before anything they post to goes away.
    GenLib::Thread worker_;
    std::unique_ptr<GenLib::Thread> unzipWorker_;
};

}  // namespace lockwarden
