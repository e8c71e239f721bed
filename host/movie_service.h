// Serves the calls that read a finished movie: "thumbnail" (a frame as PNG) and "probeMovie" (its
// length, size and whether our capture host wrote it). The reading runs on the job pool; the same
// picture asked for again while it is being made is made once, and decoders stay open between
// pictures for a few seconds.
#pragma once

#include <QCoroTask>
#include <QTimer>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "channel/channel_value.h"
#include "host/decoder_shelf.h"

namespace brimloft::host {

class JobPool;
class MethodRegistry;

struct MovieFacts {
    std::int64_t durationMs = 0;  // what plays: where the picture ends
    int width = 0;
    int height = 0;
    bool ours = false;  // carries the mark every take of ours is written with
};

// Reads `path`'s streams. Blocking; throws Error for a missing or unreadable file, or one with no
// picture.
MovieFacts probeMovieFile(const std::string& path);

class MovieService {
  public:
    explicit MovieService(JobPool& jobs);

    void registerMethods(MethodRegistry& registry);

    // { "path", "atMs", "maxWidth" } -> PNG bytes.
    QCoro::Task<ChannelValue> thumbnail(ChannelValue arguments);
    // { "path" } -> { "durationMs", "width", "height", "ours" }.
    QCoro::Task<ChannelValue> probeMovie(ChannelValue arguments);

  private:
    struct PendingPicture;
    using PendingPictures = std::map<std::string, std::shared_ptr<PendingPicture>>;

    JobPool& _jobs;
    // Pictures being made, by path, time and width; shared with the requests that wait on them.
    std::shared_ptr<PendingPictures> _pending = std::make_shared<PendingPictures>();
    // Shared with the jobs, which may finish after the service is gone.
    std::shared_ptr<DecoderShelf> _decoders;
    // Frees the shelved decoders once no picture has been asked for a while; shared with the
    // requests, which restart it when their picture is made.
    std::shared_ptr<QTimer> _idle = std::make_shared<QTimer>();
};

}  // namespace brimloft::host
