#include "host/speech/speech_service.h"

#include <algorithm>
#include <functional>

#include "contracts/capture_contract.h"
#include "host/arguments.h"
#include "host/job_pool.h"
#include "host/method_registry.h"
#include "host/speech/pocketsphinx_recogniser.h"
#include "host/speech/speech_run.h"

namespace brimloft::host {

using namespace contract::capture;

namespace {

// One chunk after another until the movie is used up. Each chunk is its own job, so other jobs
// (thumbnails, exports) get their turn between chunks.
QCoro::Task<std::vector<ChunkWords>> recogniseChunks(JobPool& jobs, std::string jobId,
                                                     std::shared_ptr<SpeechRun> run,
                                                     std::shared_ptr<const bool> serviceAlive,
                                                     std::function<void()> chunkDone) {
    std::vector<ChunkWords> done;
    try {
        for (;;) {
            if (!*serviceAlive) {
                throw JobCancelled();  // the host is closing; its pool may be gone already
            }
            auto work = [run](const CancelToken& token) {
                try {
                    return run->recogniseNext([&token] { return token.cancelled(); });
                } catch (const JobStopped&) {
                    throw JobCancelled();
                }
            };
            std::string id = jobId;
            QCoro::Task<std::optional<ChunkWords>> next =
                jobs.run(std::move(id), std::move(work), kSpeechNice);
            std::optional<ChunkWords> chunk = co_await std::move(next);
            if (!chunk) {
                co_return done;
            }
            done.push_back(std::move(*chunk));
            chunkDone();
        }
    } catch (...) {
        // Also failures that happened before the work ran (cancelled while queued): the other
        // threads must hear of them too.
        run->fail(std::current_exception());
        throw;
    }
}

}  // namespace

SpeechService::SpeechService(JobPool& jobs, int parallel, std::shared_ptr<const SpeechModel> model)
    : _jobs(jobs),
      _parallel(std::max(1, parallel)),
      _model(model ? std::move(model) : std::make_shared<PocketsphinxModel>()) {}

SpeechService::~SpeechService() {
    // Transcriptions still awaiting a job stop, and touch neither the service nor the pool when
    // they resume.
    *_alive = false;
    for (const auto& [jobId, weak] : _running) {
        if (const std::shared_ptr<SpeechRun> run = weak.lock()) {
            run->requestStop();
        }
    }
}

void SpeechService::registerMethods(MethodRegistry& registry) {
    _app = &registry.channel();
    registry.add(method::kTranscribe,
                 [this](ChannelValue arguments) { return transcribe(std::move(arguments)); });
    // Linux has no right to grant for speech recognition: it runs on this computer.
    registry.add(method::kRequestSpeechPermission,
                 answerAtOnce([](const ChannelValue&) { return ChannelValue(true); }));
}

QCoro::Task<ChannelValue> SpeechService::transcribe(ChannelValue arguments) {
    const Arguments read(arguments, method::kTranscribe);
    std::string path = read.string(key::kPath);
    std::string jobId = read.optionalString(key::kJobId);
    // Named locals: GCC 12 mishandles temporaries that live across a co_await.
    QCoro::Task<std::vector<RecognisedWord>> recognising =
        transcribeMovie(std::move(path), std::move(jobId));
    const std::vector<RecognisedWord> words = co_await std::move(recognising);
    ChannelList reply;
    reply.reserve(words.size());
    for (const RecognisedWord& word : words) {
        reply.push_back(ChannelMap{
            {key::kStartMs, word.startMs}, {key::kEndMs, word.endMs}, {key::kText, word.text}});
    }
    co_return reply;
}

QCoro::Task<std::vector<RecognisedWord>> SpeechService::transcribeMovie(std::string path,
                                                                        std::string jobId) {
    auto run = std::make_shared<SpeechRun>(std::move(path), _model);
    const std::shared_ptr<const bool> alive = _alive;
    // Removes the entry however the coroutine ends, unless the service has gone meanwhile.
    struct Unlist {
        std::multimap<std::string, std::weak_ptr<SpeechRun>>& running;
        std::multimap<std::string, std::weak_ptr<SpeechRun>>::iterator entry;
        std::shared_ptr<const bool> serviceAlive;
        ~Unlist() {
            if (*serviceAlive) {
                running.erase(entry);
            }
        }
    } unlist{_running, _running.emplace(jobId, run), alive};

    auto open = [run](const CancelToken&) { run->open(); };
    std::string openId = jobId;
    QCoro::Task<void> opening = _jobs.run(std::move(openId), std::move(open), kSpeechNice);
    co_await std::move(opening);
    if (!*alive) {
        throw JobCancelled();
    }

    // Each chunk done tells the application how far the run has come. The loops resume on the
    // UI thread, so the channel is still there while the service is.
    const auto chunkDone = [this, alive, run, jobId] {
        const SpeechRun::Progress progress = run->progress();
        if (!*alive || _app == nullptr || jobId.empty() || progress.totalUs <= 0) {
            return;
        }
        tellApp(*_app, app_method::kTranscribeProgress,
                ChannelMap{{key::kJobId, jobId},
                           {key::kDoneMs, progress.doneUs / 1000},
                           {key::kTotalMs, progress.totalUs / 1000}},
                "transcription progress");
    };

    // The chunk loops start at once and run side by side; each is awaited in turn.
    std::vector<QCoro::Task<std::vector<ChunkWords>>> loops;
    for (int i = 0; i < _parallel; ++i) {
        loops.push_back(recogniseChunks(_jobs, jobId, run, alive, chunkDone));
    }
    std::vector<ChunkWords> chunks;
    for (QCoro::Task<std::vector<ChunkWords>>& loop : loops) {
        try {
            std::vector<ChunkWords> done = co_await std::move(loop);
            std::move(done.begin(), done.end(), std::back_inserter(chunks));
        } catch (...) {
            // The first failure is the cause; the others are threads that gave up after it.
        }
    }
    if (const std::exception_ptr failure = run->firstFailure()) {
        try {
            std::rethrow_exception(failure);
        } catch (const JobStopped&) {
            throw JobCancelled();
        }
    }
    co_return SpeechRun::merge(std::move(chunks));
}

void SpeechService::cancel(const std::string& jobId) {
    if (jobId.empty()) {
        return;
    }
    const auto [from, to] = _running.equal_range(jobId);
    for (auto it = from; it != to; ++it) {
        if (const std::shared_ptr<SpeechRun> run = it->second.lock()) {
            run->requestStop();
        }
    }
}

}  // namespace brimloft::host
