#include "fileops/ui/FolderBatchRunner.h"

#include "platform/ui/PostToWindow.h"

#include <exception>

namespace lockwarden {
namespace {

// Thrown from the progress callback, which the batch calls before touching each file: the
// batch records it as a failure at that file and ends without having opened it.
struct BatchStopped : std::exception {
    const char* what() const noexcept override { return "folder batch stopped"; }
};

}  // namespace

FolderBatchRunner::~FolderBatchRunner() { StopAndWait(); }

bool FolderBatchRunner::Start(QObject* window, Batch batch, Progress progress,
                              Finished finished) {
    if (running_) {
        return false;
    }
    running_ = true;
    stop_ = false;
    const unsigned number = ++batch_;
    progress_ = std::move(progress);
    finished_ = std::move(finished);
    worker_ = std::make_unique<GenLib::Thread>();
    worker_->Start([this, window, number, batch = std::move(batch)] {
        const FolderBatchResult result = batch([this, window, number](std::size_t index,
                                                                      std::size_t count) {
            if (stop_) {
                throw BatchStopped();
            }
            PostToWindow(window, [this, number, index, count] {
                if (running_ && number == batch_) progress_(index, count);
            });
        });
        PostToWindow(window, [this, number, result] { Finish(number, result, false); });
    });
    return true;
}

void FolderBatchRunner::StopAndWait() {
    if (!running_) {
        return;
    }
    stop_ = true;
    Finish(batch_, FolderBatchResult{}, true);
}

void FolderBatchRunner::Finish(unsigned batch, const FolderBatchResult& result, bool stopped) {
    if (!running_ || batch != batch_) {
        return;
    }
    // After a normal end, posting the result was the worker's last act: this returns at once.
    worker_->Join();
    worker_.reset();
    running_ = false;
    // Moved out first: the callback may start the next batch.
    const Finished finished = std::move(finished_);
    progress_ = {};
    finished(result, stopped);
}

}  // namespace lockwarden
