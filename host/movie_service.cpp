/*
 * Serves the movie methods on the UI thread and hands every blocking read to the job pool.
 * probeMovieFile takes the picture's size and checks the file's comment tag against kMovieMark,
 * then reads every packet to learn where the picture ends. thumbnail keys each request by path,
 * time and width. The first request for a key runs movieFramePng on the pool, and later requests
 * for that key wait on its PendingPicture, then share its bytes or its error. Each finished
 * picture restarts the idle timer, which empties the decoder shelf when it fires.
 */
#include "host/movie_service.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

#include <QCoreApplication>
#include <QMetaObject>
#include <algorithm>
#include <coroutine>
#include <exception>
#include <utility>
#include <vector>

#include "contracts/capture_contract.h"
#include "host/arguments.h"
#include "host/av_handles.h"
#include "host/job_pool.h"
#include "host/method_registry.h"
#include "host/movie_thumbnail.h"
#include "host/recorder/movie_writer.h"

namespace brimloft::host {

using namespace contract::capture;

MovieFacts probeMovieFile(const std::string& path) {
    InputFormat format = openMovieFile(path);
    check(avformat_find_stream_info(format.get(), nullptr), "cannot read the movie's streams");
    const int video = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (video < 0) {
        throw Error("the movie has no picture");
    }
    MovieFacts facts;
    facts.width = format->streams[video]->codecpar->width;
    facts.height = format->streams[video]->codecpar->height;
    const AVDictionaryEntry* mark = av_dict_get(format->metadata, "comment", nullptr, 0);
    facts.ours = mark != nullptr && std::string(mark->value) == kMovieMark;

    // A fragmented movie's header need not know its length (a take that was killed never wrote
    // its end), so the length is where the picture's packets end. (Sound may run a few
    // milliseconds past it: the encoder's priming.)
    std::int64_t endUs = 0;
    Packet packet = allocPacket();
    for (;;) {
        const int read = av_read_frame(format.get(), packet.get());
        if (read == AVERROR_EOF) {
            break;
        }
        check(read, "cannot read the movie");
        const AVStream* stream = format->streams[packet->stream_index];
        // Packets without a pts are skipped; a negative duration counts as 0, and the stream's
        // start time is subtracted so the length counts from the first picture.
        if (packet->stream_index == video && packet->pts != AV_NOPTS_VALUE) {
            const std::int64_t end =
                packet->pts + std::max<std::int64_t>(packet->duration, 0) -
                (stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0);
            endUs = std::max(endUs, av_rescale_q(end, stream->time_base, AVRational{1, 1000000}));
        }
        av_packet_unref(packet.get());
    }
    // Rounds to the nearest millisecond: in a 1/90000 time base, pts 900000 plus duration 3000
    // gives 10,033,333 µs, so 10,033 ms. A movie with no timed picture packets gives 0.
    facts.durationMs = (endUs + 500) / 1000;
    return facts;
}

namespace {

// Decoders kept idle: one per pool thread covers a library page of our own takes.
constexpr std::size_t kShelvedDecoders = 4;
constexpr int kIdleMs = 10'000;

}  // namespace

MovieService::MovieService(JobPool& jobs)
    : _jobs(jobs), _decoders(std::make_shared<DecoderShelf>(kShelvedDecoders)) {
    _idle->setSingleShot(true);
    _idle->setInterval(kIdleMs);
    // Captures the shelf, not the service: requests keep the timer alive and may start it after
    // the service is gone.
    QObject::connect(_idle.get(), &QTimer::timeout, [decoders = _decoders] { decoders->clear(); });
}

void MovieService::registerMethods(MethodRegistry& registry) {
    registry.add(method::kThumbnail,
                 [this](ChannelValue arguments) { return thumbnail(std::move(arguments)); });
    registry.add(method::kProbeMovie,
                 [this](ChannelValue arguments) { return probeMovie(std::move(arguments)); });
}

// One picture in the making, and the requests waiting for it; they resume on the UI thread.
struct MovieService::PendingPicture {
    bool done = false;
    QByteArray bytes;
    std::exception_ptr error;
    std::vector<std::coroutine_handle<>> waiting;

    struct Done {
        PendingPicture& picture;
        // Ready at once when the picture is already made; otherwise finish resumes the handle.
        bool await_ready() const noexcept { return picture.done; }
        void await_suspend(std::coroutine_handle<> handle) { picture.waiting.push_back(handle); }
        void await_resume() const noexcept {}
    };

    void finish() {
        done = true;
        // Each waiter resumes through a queued call, on a later turn of the UI thread's event loop
        // rather than inside the maker's coroutine.
        for (std::coroutine_handle<> handle : std::exchange(waiting, {})) {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
        }
    }
};

QCoro::Task<ChannelValue> MovieService::thumbnail(ChannelValue arguments) {
    const Arguments read(arguments, method::kThumbnail);
    const std::string path = read.string(key::kPath);
    const std::int64_t atMs = read.integer(key::kAtMs);
    const int maxWidth = static_cast<int>(read.integer(key::kMaxWidth, 1, 16384));
    // Newlines separate the parts, e.g. "a.mp4\n1500\n320".
    const std::string key = path + '\n' + std::to_string(atMs) + '\n' + std::to_string(maxWidth);

    // Copies held on the coroutine frame, so the map and the timer outlive the service while this
    // request waits.
    const std::shared_ptr<PendingPictures> pending = _pending;
    const std::shared_ptr<QTimer> idle = _idle;
    std::shared_ptr<PendingPicture> picture;
    if (const auto found = pending->find(key); found != pending->end()) {
        picture = found->second;
        co_await PendingPicture::Done{*picture};
    } else {
        picture = std::make_shared<PendingPicture>();
        pending->emplace(key, picture);
        // Named locals: GCC 12 mishandles temporaries that live across a co_await.
        auto work = [path, atMs, maxWidth, decoders = _decoders](const CancelToken&) {
            return movieFramePng(path, atMs, maxWidth, *decoders);
        };
        // An empty id, which JobPool::cancel cannot cancel.
        std::string jobId;
        QCoro::Task<QByteArray> making = _jobs.run(std::move(jobId), std::move(work));
        try {
            picture->bytes = co_await std::move(making);
        } catch (...) {
            picture->error = std::current_exception();
        }
        // Erased before the waiters resume, so a request that comes later makes the picture anew,
        // for example a retry after an error.
        pending->erase(key);
        picture->finish();
        idle->start();
    }
    // The maker and every waiter rethrow the same exception, so they all get the same error reply.
    if (picture->error) {
        std::rethrow_exception(picture->error);
    }
    co_return ChannelValue(picture->bytes);
}

QCoro::Task<ChannelValue> MovieService::probeMovie(ChannelValue arguments) {
    const std::string path = Arguments(arguments, method::kProbeMovie).string(key::kPath);
    // Named locals: GCC 12 mishandles temporaries that live across a co_await.
    auto work = [path](const CancelToken&) { return probeMovieFile(path); };
    std::string jobId;
    QCoro::Task<MovieFacts> probing = _jobs.run(std::move(jobId), std::move(work));
    // A probe that fails throws here, and the caller gets it as an error reply.
    const MovieFacts facts = co_await std::move(probing);
    co_return ChannelMap{{key::kDurationMs, facts.durationMs},
                         {key::kWidth, facts.width},
                         {key::kHeight, facts.height},
                         {key::kOurs, facts.ours}};
}

}  // namespace brimloft::host
