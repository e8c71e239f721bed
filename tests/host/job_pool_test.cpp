#include "host/job_pool.h"

#include <gtest/gtest.h>

#include <QThread>
#include <chrono>
#include <future>
#include <thread>

#include "tests/support/run_task.h"

namespace brimloft::host {
namespace {

using namespace std::chrono_literals;
using test::runTask;

// Waits on a pool thread until the test releases it, the way a long job waits on its work.
struct Gate {
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
};

// Polls its token like a long encode does between frames; gives how it ended.
std::string workUntilCancelled(const CancelToken& token, std::promise<void>& started) {
    started.set_value();
    while (!token.cancelled()) {
        std::this_thread::sleep_for(1ms);
    }
    return "stopped early";
}

// Works until the test lets it finish, giving up early only when cancelled; says which came first.
std::string workUntilReleasedOrCancelled(const CancelToken& token, std::promise<void>& started,
                                         const std::shared_future<void>& released) {
    started.set_value();
    while (released.wait_for(1ms) != std::future_status::ready) {
        if (token.cancelled()) {
            return "stopped early";
        }
    }
    return token.cancelled() ? "stopped early" : "finished";
}

QCoro::Task<std::pair<int, bool>> resultAndThread(JobPool& pool, QThread*& worker) {
    QThread* const caller = QThread::currentThread();
    const int value = co_await pool.run("", [&worker](const CancelToken&) {
        worker = QThread::currentThread();
        return 6 * 7;
    });
    co_return std::pair{value, QThread::currentThread() == caller};
}

TEST(JobPoolTest, ResultComesBackOnTheCallersThread) {
    JobPool pool(2);
    QThread* worker = nullptr;
    const auto [value, sameThread] = runTask(resultAndThread(pool, worker));
    EXPECT_EQ(value, 42);
    EXPECT_TRUE(sameThread);
    EXPECT_NE(worker, nullptr);
    EXPECT_NE(worker, QThread::currentThread());
}

TEST(JobPoolTest, WorksExceptionReachesTheCaller) {
    JobPool pool(1);
    try {
        runTask(
            pool.run("", [](const CancelToken&) -> int { throw Error("cannot read the file"); }));
        ADD_FAILURE() << "no exception";
    } catch (const Error& error) {
        EXPECT_STREQ(error.what(), "cannot read the file");
    }
    // And a void job that succeeds after it.
    bool ran = false;
    runTask(pool.run("", [&ran](const CancelToken&) { ran = true; }));
    EXPECT_TRUE(ran);
}

TEST(JobPoolTest, CancelReachesRunningJobsOfThatIdOnly) {
    JobPool pool(3);
    std::promise<void> pageStarted, otherStarted, unnamedStarted;
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    auto page = pool.run(
        "page 1", [&](const CancelToken& token) { return workUntilCancelled(token, pageStarted); });
    auto other = pool.run("page 2", [&](const CancelToken& token) {
        return workUntilReleasedOrCancelled(token, otherStarted, released);
    });
    auto unnamed = pool.run("", [&](const CancelToken& token) {
        return workUntilReleasedOrCancelled(token, unnamedStarted, released);
    });
    pageStarted.get_future().wait();
    otherStarted.get_future().wait();
    unnamedStarted.get_future().wait();

    pool.cancel("");  // no id: nothing is cancelled
    pool.cancel("page 1");
    EXPECT_EQ(runTask(std::move(page)), "stopped early");

    // The other page's job and the job without an id ran on, uncancelled, to their own end.
    release.set_value();
    EXPECT_EQ(runTask(std::move(other)), "finished");
    EXPECT_EQ(runTask(std::move(unnamed)), "finished");
}

TEST(JobPoolTest, CancelledQueuedJobsNeverRun) {
    JobPool pool(1);
    Gate gate;
    auto blocker = pool.run("other", [&gate](const CancelToken&) {
        gate.entered.set_value();
        gate.released.wait();
        return 1;
    });
    gate.entered.get_future().wait();
    bool queuedRan = false;
    auto queued = pool.run("page", [&queuedRan](const CancelToken&) {
        queuedRan = true;
        return 2;
    });
    auto kept = pool.run("", [](const CancelToken&) { return 3; });
    pool.cancel("page");
    gate.release.set_value();

    EXPECT_THROW(runTask(std::move(queued)), JobCancelled);
    EXPECT_FALSE(queuedRan);
    EXPECT_EQ(runTask(std::move(blocker)), 1);
    EXPECT_EQ(runTask(std::move(kept)), 3);
    // A new job under a cancelled id runs: cancelling is not remembered for later jobs.
    EXPECT_EQ(runTask(pool.run("page", [](const CancelToken&) { return 4; })), 4);
}

TEST(JobPoolTest, DestroyedPoolCancelsAndWaitsForItsJobs) {
    std::promise<void> started;
    QCoro::Task<std::string> running;
    {
        JobPool pool(1);
        running = pool.run(
            "x", [&](const CancelToken& token) { return workUntilCancelled(token, started); });
        started.get_future().wait();
    }
    // The caller still gets the job's outcome after the pool is gone.
    EXPECT_EQ(runTask(std::move(running)), "stopped early");
}

}  // namespace
}  // namespace brimloft::host
