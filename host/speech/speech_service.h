// Serves "transcribe" and "requestSpeechPermission" on the capture channel. A movie's speech is
// recognised in chunks on the host's job pool, several at once, one decoder per thread; the
// words come back in order, timed in the movie's milliseconds. After each chunk, a transcription
// with a job id tells the application how much of the movie is done ("transcribeProgress").
// UI thread.
#pragma once

#include <QCoroTask>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "channel/channel_value.h"
#include "channel/method_channel.h"
#include "host/speech/recogniser.h"

namespace brimloft::host {

class JobPool;
class MethodRegistry;
class SpeechRun;

// The nice value of recognition's jobs. It is the heaviest work the host runs and keeps every
// pool thread busy for minutes: its jobs run below the others, so that a take recorded meanwhile
// keeps its frame rate and an export or a thumbnail asked for meanwhile gets its share.
inline constexpr int kSpeechNice = 10;

class SpeechService {
  public:
    // `parallel`: how many chunks are recognised at once; the pool's thread count is the most
    // that helps. The model defaults to pocketsphinx's US English one.
    SpeechService(JobPool& jobs, int parallel, std::shared_ptr<const SpeechModel> model = nullptr);
    ~SpeechService();
    SpeechService(const SpeechService&) = delete;
    SpeechService& operator=(const SpeechService&) = delete;

    void registerMethods(MethodRegistry& registry);

    // { "path", optional "jobId" } -> list of { "startMs", "endMs", "text" }. Every failure is an
    // error reply, never an empty list: an empty list would replace the recording's cues.
    QCoro::Task<ChannelValue> transcribe(ChannelValue arguments);
    // The words of the movie at `path`. Throws Error; JobCancelled once `jobId` is cancelled.
    QCoro::Task<std::vector<RecognisedWord>> transcribeMovie(std::string path, std::string jobId);

    // Stops every transcription that runs under `jobId`, within a second; their callers get
    // JobCancelled. Complements JobPool::cancel, which cannot reach a transcription between two
    // of its jobs.
    void cancel(const std::string& jobId);

  private:
    JobPool& _jobs;
    // The channel's end, for telling the application how far each transcription has come; none
    // until the methods are registered.
    MethodChannel* _app = nullptr;
    int _parallel;
    std::shared_ptr<const SpeechModel> _model;
    // Running transcriptions by job id, so that a cancellation finds them.
    std::multimap<std::string, std::weak_ptr<SpeechRun>> _running;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace brimloft::host
