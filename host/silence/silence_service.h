// Serves "findSilences" on the capture channel: the pauses of a take, for the editor to propose
// as cuts. The take's sound is measured in spans on the host's job pool, several at once, each
// thread with its own reader of the file; the pauses come back in the movie's milliseconds. UI
// thread.
#pragma once

#include <QCoroTask>
#include <string>

#include "channel/channel_value.h"
#include "host/silence/silence_finder.h"

namespace brimloft::host {

class JobPool;
class MethodRegistry;

class SilenceService {
  public:
    // `parallel`: how many spans are measured at once; the pool's thread count is the most that
    // helps.
    SilenceService(JobPool& jobs, int parallel);

    void registerMethods(MethodRegistry& registry);

    // { "path", optional "jobId", optional "minMs" } -> { "stretches": list of { "startMs",
    // "endMs" }, "floorDb", "thresholdDb" }. Every failure is an error reply.
    QCoro::Task<ChannelValue> findSilences(ChannelValue arguments);
    // The pauses of the movie at `path`. Throws Error (kNoSoundToTightenText for a movie without
    // sound); JobCancelled once the pool cancels `jobId`.
    QCoro::Task<SilenceAnalysis> analyseMovie(std::string path, std::string jobId,
                                              SilenceLimits limits = {});

  private:
    JobPool& _jobs;
    int _parallel;
};

}  // namespace brimloft::host
