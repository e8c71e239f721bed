#include "host/silence/silence_service.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "contracts/capture_contract.h"
#include "host/arguments.h"
#include "host/job_pool.h"
#include "host/method_registry.h"
#include "host/silence/sound_levels.h"

namespace brimloft::host {

using namespace contract::capture;

namespace {

// A span of the take is one thread's piece of work: long enough that the seek and the preroll
// before it cost little, short enough that the threads finish close together.
constexpr std::int64_t kLeastSpanWindows = 1000;   // 10 s
constexpr std::int64_t kMostSpanWindows = 12000;   // 2 min
constexpr std::int64_t kSpansPerThread = 4;

// One measurement of one take, shared by the jobs that work on it. The first job to open the
// file lays out the spans; each job then claims spans one after another and writes the levels of
// each into its own part of `levels`.
class LevelRun {
  public:
    LevelRun(std::string path, int parallel) : _path(std::move(path)), _parallel(parallel) {}

    void work(const CancelToken& token) {
        try {
            measureSpans(token);
        } catch (...) {
            const std::lock_guard lock(_mutex);
            _failed = true;  // the other jobs give up at their next span
            throw;
        }
    }

    // Once every job has returned.
    const std::vector<LevelCode>& levels() const { return _levels; }
    std::int64_t endMs() const { return _endUs < 0 ? 0 : (_endUs + 500) / 1000; }

  private:
    void measureSpans(const CancelToken& token) {
        SoundLevels reader(_path);
        for (;;) {
            token.throwIfCancelled();
            const std::optional<std::pair<std::int64_t, std::int64_t>> span = claim(reader);
            if (!span) {
                return;
            }
            std::vector<LevelCode> measured = reader.measure(span->first, span->second, token);
            const std::lock_guard lock(_mutex);
            if (span->second < 0) {
                _levels = std::move(measured);  // the one open-ended span of a take of no known length
            } else {
                std::copy(measured.begin(), measured.end(),
                          _levels.begin() + static_cast<std::ptrdiff_t>(span->first));
            }
        }
    }

    // The next span (first window, end window; end -1 for "to the end"), if any is left.
    std::optional<std::pair<std::int64_t, std::int64_t>> claim(const SoundLevels& reader) {
        const std::lock_guard lock(_mutex);
        if (_failed) {
            return std::nullopt;
        }
        if (!_laidOut) {
            _laidOut = true;
            _endUs = reader.endUs();
            if (_endUs >= 0) {
                _windows = (_endUs + kLevelWindowUs - 1) / kLevelWindowUs;
                _spanWindows = std::clamp(_windows / (_parallel * kSpansPerThread),
                                          kLeastSpanWindows, kMostSpanWindows);
                _levels.assign(static_cast<std::size_t>(_windows), 0);
            }
        }
        if (_endUs < 0) {
            if (_next > 0) {
                return std::nullopt;
            }
            ++_next;
            return std::pair<std::int64_t, std::int64_t>{0, -1};
        }
        const std::int64_t first = _next * _spanWindows;
        if (first >= _windows) {
            return std::nullopt;
        }
        ++_next;
        return std::pair{first, std::min(_windows, first + _spanWindows)};
    }

    const std::string _path;
    const int _parallel;
    std::mutex _mutex;
    bool _failed = false;
    bool _laidOut = false;
    std::int64_t _endUs = -1;
    std::int64_t _windows = 0;
    std::int64_t _spanWindows = 0;
    std::int64_t _next = 0;
    std::vector<LevelCode> _levels;
};

}  // namespace

SilenceService::SilenceService(JobPool& jobs, int parallel)
    : _jobs(jobs), _parallel(std::max(1, parallel)) {}

void SilenceService::registerMethods(MethodRegistry& registry) {
    registry.add(method::kFindSilences,
                 [this](ChannelValue arguments) { return findSilences(std::move(arguments)); });
}

QCoro::Task<ChannelValue> SilenceService::findSilences(ChannelValue arguments) {
    const Arguments read(arguments, method::kFindSilences);
    std::string path = read.string(key::kPath);
    std::string jobId = read.optionalString(key::kJobId);
    SilenceLimits limits;
    if (read.optionalInteger(key::kMinMs)) {
        limits.minMs = read.integer(key::kMinMs, 1, 3600000);
    }
    // Named locals: GCC 12 mishandles temporaries that live across a co_await.
    QCoro::Task<SilenceAnalysis> analysing =
        analyseMovie(std::move(path), std::move(jobId), limits);
    const SilenceAnalysis analysis = co_await std::move(analysing);
    ChannelList stretches;
    stretches.reserve(analysis.stretches.size());
    for (const SilenceStretch& stretch : analysis.stretches) {
        stretches.push_back(
            ChannelMap{{key::kStartMs, stretch.startMs}, {key::kEndMs, stretch.endMs}});
    }
    co_return ChannelMap{{key::kStretches, std::move(stretches)},
                         {key::kFloorDb, analysis.floorDb},
                         {key::kThresholdDb, analysis.thresholdDb}};
}

QCoro::Task<SilenceAnalysis> SilenceService::analyseMovie(std::string path, std::string jobId,
                                                          SilenceLimits limits) {
    auto run = std::make_shared<LevelRun>(std::move(path), _parallel);
    // Every job is queued at once under the caller's id, so one cancellation reaches them all
    // whichever have started.
    std::vector<QCoro::Task<void>> jobs;
    for (int i = 0; i < _parallel; ++i) {
        jobs.push_back(_jobs.run(jobId, [run](const CancelToken& token) { run->work(token); }));
    }
    std::exception_ptr failure;
    for (QCoro::Task<void>& job : jobs) {
        try {
            co_await std::move(job);
        } catch (...) {
            // The first failure is the cause; every job is awaited, so none still writes.
            if (!failure) {
                failure = std::current_exception();
            }
        }
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return host::findSilences(run->levels(), run->endMs(), limits);
}

}  // namespace brimloft::host
