// A pool job runs at its own nice value and leaves its thread as it found it, with the right to
// lower a nice value again (root, or CAP_SYS_NICE) and without it (an ordinary session), when the
// thread cannot get back and a fresh one serves the next job.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

#include "host/job_pool.h"
#include "host/speech/speech_service.h"
#include "tests/support/run_task.h"

namespace brimloft::host {
namespace {

using test::runTask;

// The calling thread's effective capabilities, read and written with the raw system calls.
struct Capabilities {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};

    static Capabilities ofThisThread() {
        Capabilities caps;
        syscall(SYS_capget, &caps.header, caps.data);
        return caps;
    }
    bool effective(int capability) const {
        return (data[CAP_TO_INDEX(capability)].effective & CAP_TO_MASK(capability)) != 0;
    }
    void apply() { syscall(SYS_capset, &header, data); }
};

// While it lives, threads started by the calling thread cannot lower a nice value again: no
// CAP_SYS_NICE in their effective set (a thread hands its capabilities to the threads it starts),
// and an RLIMIT_NICE that allows no lowering.
class WithoutTheRightToLowerNice {
  public:
    WithoutTheRightToLowerNice() : _saved(Capabilities::ofThisThread()) {
        getrlimit(RLIMIT_NICE, &_savedLimit);
        const rlimit none{0, _savedLimit.rlim_max};
        setrlimit(RLIMIT_NICE, &none);
        Capabilities lowered = _saved;
        lowered.data[CAP_TO_INDEX(CAP_SYS_NICE)].effective &= ~CAP_TO_MASK(CAP_SYS_NICE);
        lowered.apply();
    }
    ~WithoutTheRightToLowerNice() {
        _saved.apply();
        setrlimit(RLIMIT_NICE, &_savedLimit);
    }
    WithoutTheRightToLowerNice(const WithoutTheRightToLowerNice&) = delete;
    WithoutTheRightToLowerNice& operator=(const WithoutTheRightToLowerNice&) = delete;

  private:
    Capabilities _saved;
    rlimit _savedLimit{};
};

struct Seen {
    pid_t thread = 0;
    int nice = 0;
};

Seen here() {
    return {gettid(), threadNice()};
}

struct JobCase {
    const char* what;
    int nice;
    bool throws;
};

const JobCase kJobs[] = {
    {"an ordinary job", kJobNice, false},
    {"a recognition job", kSpeechNice, false},
    {"a job that throws", kJobNice, true},
};

// Runs each job on a pool of one thread, then a job that asks for no nice value of its own and so
// sees the value the pool's thread was left at.
void expectEachJobLeavesItsThreadAsItFoundIt(JobPool& pool, bool threadKept) {
    const int base = threadNice();
    for (const JobCase& job : kJobs) {
        SCOPED_TRACE(job.what);
        std::optional<Seen> during;
        auto work = [&during, job](const CancelToken&) {
            during = here();
            if (job.throws) {
                throw Error("the job failed");
            }
        };
        if (job.throws) {
            EXPECT_THROW(runTask(pool.run("", work, job.nice)), Error);
        } else {
            runTask(pool.run("", work, job.nice));
        }
        ASSERT_TRUE(during.has_value());
        EXPECT_EQ(during->nice, std::max(job.nice, base));

        const Seen after = runTask(pool.run(
            "", [](const CancelToken&) { return here(); }, base));
        EXPECT_EQ(after.nice, base);
        if (threadKept) {
            EXPECT_EQ(after.thread, during->thread) << "the thread serves on";
        } else {
            EXPECT_NE(after.thread, during->thread) << "a thread stuck at a higher nice retires";
        }
    }
}

TEST(JobNiceTest, AJobRunsAtItsNiceValueAndItsThreadGetsItsOwnBack) {
    if (!Capabilities::ofThisThread().effective(CAP_SYS_NICE)) {
        GTEST_SKIP() << "needs CAP_SYS_NICE; the test below covers a session without it";
    }
    JobPool pool(1);
    expectEachJobLeavesItsThreadAsItFoundIt(pool, true);
}

TEST(JobNiceTest, WithoutTheRightToLowerNiceAFreshThreadServesTheNextJob) {
    const WithoutTheRightToLowerNice ordinarySession;
    JobPool pool(1);
    expectEachJobLeavesItsThreadAsItFoundIt(pool, false);
}

TEST(JobNiceTest, AJobNeverRaisesItsThreadsPriority) {
    JobPool pool(1);
    const int base = threadNice();
    EXPECT_EQ(runTask(pool.run(
                  "", [](const CancelToken&) { return threadNice(); }, base - 5)),
              base);
}

}  // namespace
}  // namespace brimloft::host
