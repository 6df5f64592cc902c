#pragma once

#include "platform/Progress.h"
#include "platform/ui/BusyState.h"

#include <QObject>

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace lockwarden {

// How a job's work ended, as its window learns it.
struct JobEnd {
    bool cancelled = false;    // OperationCancelled left the work: Cancel, a close or a quit
    std::exception_ptr error;  // anything else the work threw
    bool Succeeded() const { return !cancelled && !error; }
};

// What a job's work gets on its worker: the stop request, the engine's progress callback and a
// way to hand things to the window's thread.
class JobContext {
public:
    // Cancel, a close or the runner's end asked the work to stop.
    bool StopAsked() const { return stop_->load(std::memory_order_relaxed); }
    const std::atomic<bool>& StopFlag() const { return *stop_; }
    void ThrowIfStopped() const { lockwarden::ThrowIfStopped(*stop_); }

    // For the engine's streaming operations: throws OperationCancelled at the next step once
    // a stop is asked, and hands the job's progress display the figures whenever the bar
    // would move.
    const ProgressCallback& Progress() const { return progress_; }

    // Runs `action` on the window's thread, after what the job posted before and before the
    // job's end is reported. Dropped when the runner has let go of the job (its window is
    // going), so an action may use whatever the runner's owner holds.
    void Post(std::function<void()> action) const;

private:
    friend class BackgroundRunner;
    class BackgroundRunner* runner_ = nullptr;
    unsigned id_ = 0;
    std::shared_ptr<std::atomic<bool>> stop_;
    ProgressCallback progress_;
};

// How a job is shown while it runs. `progress` gets bytes done and the total on the window's
// thread, only when the thousandth moves.
struct JobOptions {
    std::function<void(std::uint64_t done, std::uint64_t total)> progress{};
    // The wait cursor from the start until the work has ended (a box `done` shows has the
    // normal one).
    bool waitCursor = false;
    // Work on the window's files: the window's busy state holds from the start until
    // `done` has run, and a quit meanwhile cancels the job (work that must not stop half
    // way, a wipe, simply does not look at the stop request) and happens after it.
    BusyState* busy = nullptr;
};

// The one way a window runs work off its thread. Each job runs on a worker of its own; the
// worker never touches a widget: its progress, its posts and its end arrive on the thread the
// runner lives on (the window's), in that order. Cancel asks the work to stop at its next step
// (the engine's operations then remove what they had half written). A window that closes while
// jobs run either cancels them or lets them end, and closes once they have (WhenIdle), without
// blocking its event loop. The runner's owner holds it as its last member: the destructor stops
// every job and waits for it, and nothing it would have posted arrives afterwards.
class BackgroundRunner : public QObject {
    Q_OBJECT

public:
    using JobId = unsigned;
    using Work = std::function<void(const JobContext& job)>;
    using Done = std::function<void(const JobEnd& end)>;
    // Bytes done and the total, on the window's thread, only when the thousandth moves.
    using ProgressShown = std::function<void(std::uint64_t done, std::uint64_t total)>;

    using Options = JobOptions;

    explicit BackgroundRunner(QObject* parent = nullptr);
    ~BackgroundRunner() override;
    BackgroundRunner(const BackgroundRunner&) = delete;
    BackgroundRunner& operator=(const BackgroundRunner&) = delete;

    // Starts `work` on a worker; `done` runs on this thread once the work has ended, whichever
    // way (an exception is caught there and reported in JobEnd, never lost or fatal).
    JobId Start(Work work, Done done, Options options = {});

    // The same for work that computes a result: `done(end, result)` gets it (default-made when
    // the work did not finish).
    template <typename Compute, typename Show>
    JobId Run(Compute compute, Show show, Options options = {}) {
        using Result = std::invoke_result_t<Compute&, const JobContext&>;
        if constexpr (std::is_void_v<Result>) {
            return Start(std::move(compute), std::move(show), std::move(options));
        } else {
            // Written by the worker before it ends; read here after it has been joined.
            auto result = std::make_shared<Result>();
            return Start(
                [compute = std::move(compute), result](const JobContext& job) mutable {
                    *result = compute(job);
                },
                [show = std::move(show), result](const JobEnd& end) { show(end, *result); },
                std::move(options));
        }
    }

    // Asks one job, or every job, to stop at its next step. Its `done` still runs.
    void Cancel(JobId job);
    void CancelAll();

    // Jobs started whose `done` has not run yet.
    std::size_t Running() const { return jobs_.size(); }
    bool Busy() const { return !jobs_.empty(); }
    bool IsRunning(JobId job) const { return jobs_.contains(job); }

    // Runs `action` once no job is running: now when idle, else right after the last `done`.
    // The way a window closes behind its work.
    void WhenIdle(std::function<void()> action);

    // Asks every job to stop and waits for their workers on this thread; their `done` and
    // posts are dropped. For an owner on its way out.
    void StopAndWait();

private:
    friend class JobContext;
    struct Job;

    void Finish(JobId id, const JobEnd& end);
    void RunIdleActions();

    std::map<JobId, std::unique_ptr<Job>> jobs_;
    std::vector<std::function<void()>> whenIdle_;
    JobId lastId_ = 0;
};

}  // namespace lockwarden
