// The sound of an export: the source's samples for each range laid back to back, sample-exact,
// encoded to AAC in pieces on several threads at once. A piece's encoder starts a little before
// the piece and runs a little past it, and only the packets of the piece itself are kept, so the
// pieces join as one stream. Packets come out in order for the muxer, and only a few pieces are
// held at any time. The encoding threads hold slots of the host's thread budget, so there may be
// none: the thread that takes the packets encodes the pieces it waits for itself.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <vector>

#include "host/av_handles.h"
#include "host/export/source_movie.h"
#include "host/threads.h"

namespace brimloft::host {

// Samples [outStart, outStart + count) of the new movie come from the source's samples from
// sourceStart on.
struct AudioSpan {
    std::int64_t outStart = 0;
    std::int64_t count = 0;
    std::int64_t sourceStart = 0;
};

class AudioExport {
  public:
    // Up to `threads` pieces are encoded at once, on as many threads as `budget` (null: no bound)
    // has slots for.
    AudioExport(const SourceMovie& source, std::vector<AudioSpan> spans, double pieceSeconds,
                int threads, std::function<bool()> cancelled, ThreadBudget* budget);
    ~AudioExport();
    AudioExport(const AudioExport&) = delete;
    AudioExport& operator=(const AudioExport&) = delete;

    int sampleRate() const { return _sampleRate; }
    std::int64_t totalSamples() const { return _total; }
    // The encoder's description, for the movie's sound stream (before `start`).
    const AVCodecContext& encoder() const { return *_template; }

    void start();
    // The presentation time, in samples, of the next packet; false when all were given. Waits
    // for its piece, encoding pieces meanwhile when one is free to; rethrows a failure of any
    // piece.
    bool peek(std::int64_t& pts);
    // Moves the next packet into `packet` (after a `peek` that gave true).
    void take(AVPacket& packet);

  private:
    struct Piece {
        bool done = false;
        std::vector<Packet> packets;
    };

    CodecContext openEncoder() const;
    void work();
    bool encodeNext(std::unique_lock<std::mutex>& lock);
    void encodePiece(std::int64_t index, std::vector<Packet>& out);

    const SourceMovie& _source;
    std::vector<AudioSpan> _spans;
    std::function<bool()> _cancelled;
    int _sampleRate = 0;
    int _channels = 0;
    std::int64_t _total = 0;
    std::int64_t _pieceSamples = 0;
    std::int64_t _pieceCount = 0;
    int _threadCount = 1;
    CodecContext _template;

    std::mutex _mutex;
    std::condition_variable _changed;
    std::int64_t _nextToClaim = 0;
    std::int64_t _consumedPieces = 0;  // pieces fully handed out
    std::size_t _nextPacket = 0;       // within the first piece of `_pieces`
    std::deque<Piece> _pieces;         // from `_consumedPieces` on
    std::exception_ptr _failure;
    bool _stopping = false;
    HelperThreads _helpers;  // last: joined before the rest goes
};

}  // namespace brimloft::host
