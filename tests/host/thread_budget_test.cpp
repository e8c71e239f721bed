// The host's thread budget bounds what an export and the other jobs keep busy together: an export
// starts its encoding threads only on free slots of the budget (and, with none free, encodes on
// its own thread), and those threads run at the job's nice value.
#include <unistd.h>

extern "C" {
#include <libavutil/log.h>
}

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <map>
#include <mutex>

#include "host/export/export_plan.h"
#include "host/job_pool.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_movie.h"

namespace brimloft::host {
namespace {

namespace fs = std::filesystem;
using test::runTask;

// What an export's threads show while it runs, seen through the cancel check they all poll: each
// thread's nice value when it first polls, and how many threads beside the export's own were
// alive at such a moment (a thread polling for the first time is when their number can grow).
class ExportWatch {
  public:
    // The job's thread, which runs the export itself.
    void setOwnThread(pid_t thread) {
        const std::lock_guard lock(_mutex);
        _own = thread;
    }
    bool poll() {
        const std::lock_guard lock(_mutex);
        const pid_t thread = gettid();
        if (!_nice.contains(thread)) {
            _nice[thread] = threadNice();
            int helpers = 0;
            for (const auto& [seen, nice] : _nice) {
                const bool alive = fs::exists("/proc/self/task/" + std::to_string(seen));
                helpers += seen != _own && alive ? 1 : 0;
            }
            _mostHelpers = std::max(_mostHelpers, helpers);
        }
        return false;  // never cancelled
    }
    std::map<pid_t, int> nice() const {
        const std::lock_guard lock(_mutex);
        return _nice;
    }
    int mostHelpers() const {
        const std::lock_guard lock(_mutex);
        return _mostHelpers;
    }

  private:
    mutable std::mutex _mutex;
    pid_t _own = 0;
    std::map<pid_t, int> _nice;
    int _mostHelpers = 0;
};

class ThreadBudgetTest : public ::testing::Test {
  protected:
    ThreadBudgetTest() {
        av_log_set_level(AV_LOG_WARNING);  // the encoders' statistics say nothing here
        test::makeTestMovie(source, 6);
    }

    // Exports two ranges off the keyframes (each encoded again, so that picture threads are
    // wanted) and the sound in many short pieces (so that sound threads are wanted), as a job.
    ExportSummary exportAsJob(JobPool& pool, ExportWatch& watch, const std::string& name) {
        ExportOptions options;
        options.budget = &pool.budget();
        options.audioPieceSeconds = 0.5;
        options.audioThreads = 6;
        options.videoThreads = 3;
        const std::string out = folder.file(name).string();
        return runTask(pool.run("", [&](const CancelToken&) {
            watch.setOwnThread(gettid());
            return exportMovie(
                source.string(), {{200, 2800}, {3100, 5900}}, out,
                [&watch] { return watch.poll(); }, options);
        }));
    }

    test::TempFolder folder;
    fs::path source = folder.file("take.mp4");
};

TEST_F(ThreadBudgetTest, AnExportStartsNoThreadWhileOtherJobsHoldTheRestOfTheBudget) {
    ThreadBudget budget(3);
    JobPool pool(3, budget);
    // Two jobs hold two of the three slots for the whole export.
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    std::promise<void> firstIn, secondIn;
    auto hold = [released](std::promise<void>& in) {
        return [released, &in](const CancelToken&) {
            in.set_value();
            released.wait();
        };
    };
    QCoro::Task<void> first = pool.run("", hold(firstIn));
    QCoro::Task<void> second = pool.run("", hold(secondIn));
    firstIn.get_future().wait();
    secondIn.get_future().wait();

    ExportWatch watch;
    const ExportSummary summary = exportAsJob(pool, watch, "held.mp4");
    EXPECT_EQ(watch.nice().size(), 1u) << "only the export's own thread polled";
    EXPECT_EQ(watch.mostHelpers(), 0);
    EXPECT_EQ(summary.frames, 65 + 70);  // pictures 5 to 69 and 78 to 147, at 25 a second
    EXPECT_GT(summary.audioSamples, 0);

    release.set_value();
    runTask(std::move(first));
    runTask(std::move(second));
}

TEST_F(ThreadBudgetTest, AnExportUsesTheFreeSlotsAtItsJobsNiceValue) {
    ThreadBudget budget(3);
    JobPool pool(1, budget);
    ExportWatch watch;
    exportAsJob(pool, watch, "free.mp4");
    const std::map<pid_t, int> nice = watch.nice();
    EXPECT_GE(nice.size(), 2u) << "threads beside the export's own took part";
    EXPECT_GE(watch.mostHelpers(), 1);
    EXPECT_LE(watch.mostHelpers(), 2) << "one slot is the export's own";
    for (const auto& [thread, value] : nice) {
        EXPECT_EQ(value, std::max(kJobNice, threadNice())) << "thread " << thread;
    }
}

}  // namespace
}  // namespace brimloft::host
