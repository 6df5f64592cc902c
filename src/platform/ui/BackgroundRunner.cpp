#include "platform/ui/BackgroundRunner.h"

#include <QApplication>
#include <QMetaObject>
#include <QPointer>

#include <optional>

namespace lockwarden {

struct BackgroundRunner::Job {
    std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
    Done done;
    bool waitCursor = false;
    std::optional<BusyState::Guard> busy;
    std::thread worker;  // last: started once the rest is in place
};

void JobContext::Post(std::function<void()> action) const {
    BackgroundRunner* runner = runner_;
    const unsigned id = id_;
    // The runner as context: a post to a runner that has gone is dropped by Qt itself.
    QMetaObject::invokeMethod(
        runner,
        [runner, id, action = std::move(action)] {
            if (runner->IsRunning(id)) action();
        },
        Qt::QueuedConnection);
}

BackgroundRunner::BackgroundRunner(QObject* parent) : QObject(parent) {}

BackgroundRunner::~BackgroundRunner() { StopAndWait(); }

BackgroundRunner::JobId BackgroundRunner::Start(Work work, Done done, Options options) {
    const JobId id = ++lastId_;
    auto job = std::make_unique<Job>();
    job->done = std::move(done);
    job->waitCursor = options.waitCursor;
    if (job->waitCursor) QApplication::setOverrideCursor(Qt::WaitCursor);
    if (options.busy != nullptr) job->busy.emplace(options.busy->Begin([this, id] { Cancel(id); }));

    JobContext context;
    context.runner_ = this;
    context.id_ = id;
    context.stop_ = job->stop;
    // The one place where progress is thinned out: the engine reports every chunk, a bar
    // needs a post only when it would move.
    context.progress_ = [stop = job->stop, shown = std::move(options.progress),
                         throttle = ProgressThrottle(), runner = this,
                         id](std::uint64_t part, std::uint64_t whole) mutable {
        ThrowIfStopped(*stop);
        if (!shown || !throttle.Moved(part, whole)) return;
        QMetaObject::invokeMethod(
            runner,
            [runner, id, shown, part, whole] {
                if (runner->IsRunning(id)) shown(part, whole);
            },
            Qt::QueuedConnection);
    };

    Job& started = *job;
    jobs_.emplace(id, std::move(job));
    started.worker = std::thread([this, id, work = std::move(work), context = std::move(context)] {
        JobEnd end;
        // An exception leaving a thread would end the whole program (std::terminate): a
        // std::bad_alloc in one job must not take the user's other work with it.
        try {
            work(context);
        } catch (const OperationCancelled&) {
            end.cancelled = true;
        } catch (...) {
            end.error = std::current_exception();
        }
        QMetaObject::invokeMethod(this, [this, id, end] { Finish(id, end); },
                                  Qt::QueuedConnection);
    });
    return id;
}

void BackgroundRunner::Cancel(JobId id) {
    if (const auto found = jobs_.find(id); found != jobs_.end()) *found->second->stop = true;
}

void BackgroundRunner::CancelAll() {
    for (auto& [id, job] : jobs_) *job->stop = true;
}

void BackgroundRunner::WhenIdle(std::function<void()> action) {
    whenIdle_.push_back(std::move(action));
    if (!Busy()) RunIdleActions();
}

void BackgroundRunner::Finish(JobId id, const JobEnd& end) {
    const auto found = jobs_.find(id);
    if (found == jobs_.end()) return;
    // Posting the end was the worker's last act: the join returns at once.
    std::unique_ptr<Job> job = std::move(found->second);
    job->worker.join();
    jobs_.erase(found);
    if (job->waitCursor) QApplication::restoreOverrideCursor();
    const QPointer<BackgroundRunner> alive(this);
    if (job->done) job->done(end);
    // Last: ending the busy state may run a quit that was waiting for this job.
    job.reset();
    // `done` may have ended the window, and this runner with it.
    if (alive && !Busy()) RunIdleActions();
}

void BackgroundRunner::RunIdleActions() {
    // Taken first: an action may close the window, which may ask for another.
    std::vector<std::function<void()>> actions = std::exchange(whenIdle_, {});
    for (const auto& action : actions) action();
}

void BackgroundRunner::StopAndWait() {
    CancelAll();
    std::map<JobId, std::unique_ptr<Job>> jobs = std::exchange(jobs_, {});
    for (auto& [id, job] : jobs) {
        job->worker.join();
        if (job->waitCursor) QApplication::restoreOverrideCursor();
    }
    whenIdle_.clear();
}

}  // namespace lockwarden
