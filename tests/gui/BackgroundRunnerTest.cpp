// The one background runner every window uses: where the work runs and where its end, posts
// and progress arrive; Cancel; a close that waits; an exception on the worker; the busy state.

#include "platform/ui/BackgroundRunner.h"
#include "platform/ui/BusyState.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace lockwarden::test {
namespace {

constexpr int kPatience = 60000;  // ms; only a hung job ever waits this long

// Spins until the job is asked to stop, bounded in time so that a runner whose Cancel never
// arrives fails the test instead of hanging it. Throws OperationCancelled through the progress
// callback, as the engine's operations do.
void RunUntilCancelled(const JobContext& job, std::atomic<bool>& started) {
    started = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (std::uint64_t step = 0; std::chrono::steady_clock::now() < deadline; ++step) {
        job.Progress()(step % 100, 100);
        std::this_thread::yield();
    }
}

// Holds a worker until the test opens it; opens on the way out, so a failed assertion never
// leaves the runner's destructor waiting for a worker that waits for the test. Declared after
// the runner, it goes first.
class Gate {
public:
    ~Gate() { Open(); }
    void Open() {
        if (!std::exchange(open_, true)) promise_.set_value();
    }
    std::shared_future<void> Waiter() const { return future_; }

private:
    std::promise<void> promise_;
    std::shared_future<void> future_ = promise_.get_future().share();
    bool open_ = false;
};

// Waits for a worker's flag without turning this thread's event loop, bounded in time.
bool SpinUntil(const std::atomic<bool>& flag) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!flag.load() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    return flag.load();
}

bool OnWindowThread() { return QThread::currentThread() == QApplication::instance()->thread(); }

TEST(BackgroundRunnerTest, WorkRunsOnAWorkerAndItsResultArrivesOnTheWindowThread) {
    BackgroundRunner runner;
    std::atomic<bool> workOnWindowThread{true};
    std::vector<std::string> arrived;
    bool doneOnWindowThread = false;
    runner.Run(
        [&](const JobContext& job) {
            workOnWindowThread = OnWindowThread();
            job.Post([&] { arrived.push_back("first post"); });
            job.Post([&] { arrived.push_back("second post"); });
            return std::string("result");
        },
        [&](const JobEnd& end, const std::string& result) {
            doneOnWindowThread = OnWindowThread();
            EXPECT_TRUE(end.Succeeded());
            arrived.push_back(result);
        });
    // Nothing arrives before this thread's event loop turns.
    EXPECT_TRUE(runner.Busy());
    EXPECT_TRUE(arrived.empty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !runner.Busy(); }, kPatience));
    EXPECT_FALSE(workOnWindowThread);
    EXPECT_TRUE(doneOnWindowThread);
    EXPECT_EQ(arrived, (std::vector<std::string>{"first post", "second post", "result"}));
}

TEST(BackgroundRunnerTest, CancelStopsTheWorkAtItsNextStep) {
    BackgroundRunner runner;
    std::atomic<bool> started{false};
    std::vector<JobEnd> ends;
    const auto job = runner.Start([&](const JobContext& context) { RunUntilCancelled(context, started); },
                                  [&](const JobEnd& end) { ends.push_back(end); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return started.load(); }, kPatience));
    runner.Cancel(job);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !runner.Busy(); }, kPatience));
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_TRUE(ends[0].cancelled);
    EXPECT_FALSE(ends[0].error);
}

// Cancel reaches only the job it names; the other one finishes.
TEST(BackgroundRunnerTest, CancelLeavesOtherJobsAlone) {
    BackgroundRunner runner;
    Gate gate;
    std::atomic<bool> started{false};
    std::vector<std::string> ends;
    const auto spinning = runner.Start(
        [&](const JobContext& context) { RunUntilCancelled(context, started); },
        [&](const JobEnd& end) { ends.push_back(end.cancelled ? "spinning cancelled" : "spinning ended"); });
    runner.Start([waiter = gate.Waiter()](const JobContext&) { waiter.wait(); },
                 [&](const JobEnd& end) { ends.push_back(end.cancelled ? "waiting cancelled" : "waiting ended"); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return started.load(); }, kPatience));
    runner.Cancel(spinning);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ends.size() == 1; }, kPatience));
    EXPECT_EQ(ends, std::vector<std::string>{"spinning cancelled"});
    gate.Open();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !runner.Busy(); }, kPatience));
    EXPECT_EQ(ends, (std::vector<std::string>{"spinning cancelled", "waiting ended"}));
}

// A window closing behind its work: the close happens after the job's end has been shown,
// never before, and at once when nothing runs.
TEST(BackgroundRunnerTest, WhenIdleWaitsForTheLastEnd) {
    BackgroundRunner runner;
    std::vector<std::string> order;
    runner.WhenIdle([&] { order.push_back("idle at once"); });
    EXPECT_EQ(order, std::vector<std::string>{"idle at once"});

    Gate gate;
    runner.Start([waiter = gate.Waiter()](const JobContext&) { waiter.wait(); },
                 [&](const JobEnd&) { order.push_back("done"); });
    runner.WhenIdle([&] { order.push_back("closed"); });
    // The worker is held on the promise: however long the loop turns, nothing can have ended.
    QCoreApplication::processEvents();
    EXPECT_EQ(order, std::vector<std::string>{"idle at once"});
    EXPECT_TRUE(runner.Busy());
    gate.Open();
    ASSERT_TRUE(QTest::qWaitFor([&] { return order.size() == 3; }, kPatience));
    EXPECT_EQ(order, (std::vector<std::string>{"idle at once", "done", "closed"}));
}

TEST(BackgroundRunnerTest, AnExceptionOnTheWorkerIsReportedNotFatal) {
    BackgroundRunner runner;
    std::vector<std::string> reported;
    runner.Run([](const JobContext&) -> int { throw std::runtime_error("the disk caught fire"); },
               [&](const JobEnd& end, int) {
                   ASSERT_TRUE(end.error);
                   EXPECT_FALSE(end.cancelled);
                   try {
                       std::rethrow_exception(end.error);
                   } catch (const std::runtime_error& e) {
                       reported.emplace_back(e.what());
                   }
               });
    ASSERT_TRUE(QTest::qWaitFor([&] { return !runner.Busy(); }, kPatience));
    EXPECT_EQ(reported, std::vector<std::string>{"the disk caught fire"});
}

// The owner on its way out: the work is stopped and joined on the spot, and neither its end nor
// anything it posted arrives afterwards.
TEST(BackgroundRunnerTest, StopAndWaitJoinsAndDropsWhatWasPosted) {
    int arrived = 0;
    {
        BackgroundRunner runner;
        std::atomic<bool> started{false};
        runner.Start(
            [&](const JobContext& job) {
                job.Post([&] { ++arrived; });
                RunUntilCancelled(job, started);
            },
            [&](const JobEnd&) { ++arrived; });
        // This thread's event loop does not turn until the runner has let go of the job.
        ASSERT_TRUE(SpinUntil(started));
        runner.StopAndWait();
        EXPECT_FALSE(runner.Busy());
        QCoreApplication::processEvents();
        EXPECT_EQ(arrived, 0);
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(arrived, 0);
}

// Progress reaches the window's thread only when the bar would move, and its last figure is the
// end.
TEST(BackgroundRunnerTest, ProgressArrivesThinnedOnTheWindowThread) {
    BackgroundRunner runner;
    constexpr std::uint64_t kTotal = 1'000'000;
    std::vector<std::uint64_t> shown;
    bool allOnWindowThread = true;
    runner.Start(
        [](const JobContext& job) {
            for (std::uint64_t done = 0; done <= kTotal; done += 100) job.Progress()(done, kTotal);
        },
        [](const JobEnd& end) { EXPECT_TRUE(end.Succeeded()); },
        {.progress = [&](std::uint64_t done, std::uint64_t total) {
            allOnWindowThread = allOnWindowThread && OnWindowThread();
            EXPECT_EQ(total, kTotal);
            shown.push_back(done);
        }});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !runner.Busy(); }, kPatience));
    EXPECT_TRUE(allOnWindowThread);
    EXPECT_EQ(shown.size(), 1001u);
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.front(), 0u);
    EXPECT_EQ(shown.back(), kTotal);
}

// Work on files holds the window's busy state until its end has been shown; a quit meanwhile
// cancels it and happens after that end.
TEST(BackgroundRunnerTest, BusyStateHoldsUntilTheEndAndAQuitCancels) {
    std::vector<std::string> order;
    BusyState busy([&] { order.push_back("quit"); });
    QPushButton command;
    busy.AddFileCommand(&command);
    BackgroundRunner runner;
    std::atomic<bool> started{false};
    runner.Start([&](const JobContext& job) { RunUntilCancelled(job, started); },
                 [&](const JobEnd& end) {
                     order.push_back(end.cancelled ? "cancelled" : "ended");
                     // Still busy while the end is shown.
                     EXPECT_FALSE(command.isEnabled());
                 },
                 {.busy = &busy});
    EXPECT_TRUE(busy.Busy());
    EXPECT_FALSE(command.isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return started.load(); }, kPatience));
    busy.RequestQuit();
    EXPECT_TRUE(order.empty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !runner.Busy(); }, kPatience));
    EXPECT_EQ(order, (std::vector<std::string>{"cancelled", "quit"}));
    EXPECT_FALSE(busy.Busy());
    EXPECT_TRUE(command.isEnabled());
}

// The wait cursor lasts while the work runs and is gone when its end is shown (a box shown
// then has the normal cursor).
TEST(BackgroundRunnerTest, TheWaitCursorLastsWhileTheWorkRuns) {
    BackgroundRunner runner;
    ASSERT_EQ(QApplication::overrideCursor(), nullptr);
    bool waitCursorAtEnd = false;
    runner.Start([](const JobContext&) {},
                 [&](const JobEnd&) { waitCursorAtEnd = QApplication::overrideCursor() != nullptr; },
                 {.waitCursor = true});
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !runner.Busy(); }, kPatience));
    EXPECT_FALSE(waitCursorAtEnd);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

}  // namespace
}  // namespace lockwarden::test
