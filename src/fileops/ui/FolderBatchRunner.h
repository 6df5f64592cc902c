#pragma once

#include "jobs/FolderBatch.h"
#include "platform/GenLibThread.h"

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>

class QObject;

namespace lockwarden {

// Runs one folder batch at a time on a worker thread, so the window stays responsive however
// large the folder. The worker never touches a widget: each progress step and the end are
// posted to the window's thread, where the callbacks given to Start run, in order.
class FolderBatchRunner {
public:
    using Batch = std::function<FolderBatchResult(const BatchProgress& progress)>;
    using Progress = std::function<void(std::size_t index, std::size_t count)>;
    // `stopped`: StopAndWait ended the batch; the result is then empty, nobody wants it.
    using Finished = std::function<void(const FolderBatchResult& result, bool stopped)>;

    FolderBatchRunner() = default;
    ~FolderBatchRunner();
    FolderBatchRunner(const FolderBatchRunner&) = delete;
    FolderBatchRunner& operator=(const FolderBatchRunner&) = delete;

    // From the start until `finished` has run.
    bool Running() const { return running_; }

    // False, and nothing starts, while a batch runs. `window`, and whatever the callbacks
    // touch, must outlive the runner, which an owner holding it as its last member ensures.
    bool Start(QObject* window, Batch batch, Progress progress, Finished finished);

    // Asks the batch to stop before its next file, waits for the file in hand (ending the
    // process in the middle of one would leave a half-wiped file or a stray temporary), then
    // runs `finished` with `stopped` set. What the worker posted before is dropped.
    void StopAndWait();

private:
    void Finish(unsigned batch, const FolderBatchResult& result, bool stopped);

    std::unique_ptr<GenLib::Thread> worker_;
    std::atomic<bool> stop_{false};
    bool running_ = false;
    unsigned batch_ = 0;  // tells a late post from an earlier batch apart
    Progress progress_;
    Finished finished_;
};

}  // namespace lockwarden
